#pragma once
// Codec<T>: how a value of type T is written to a Writer and read from a
// Text or a Buffer source. Built-in types and containers are covered by the
// headers below; described types (describe.hpp) get theirs from their
// description; a leaf type with its own text form (a colour as "#RRGGBB")
// specialises Codec<T> itself, usually by deriving from StringCodec<T>.

#include "core/json/codec_containers.hpp"
#include "core/json/codec_described.hpp"
#include "core/json/codec_scalars.hpp"
