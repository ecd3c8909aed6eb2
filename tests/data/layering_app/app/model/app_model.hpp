#pragma once
// Stands for the model object the parts sit below.
