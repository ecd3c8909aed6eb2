#pragma once
// The OpenGL declarations the frame layer uses directly (textures, read-back,
// blending); Mesa's libGL exports every GL 3.3 entry point.

#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/gl.h>
#include <GL/glext.h>
