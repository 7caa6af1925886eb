// The program's text type, shared by the core and the platform layer.
#pragma once

#include <string>

// Texts are UTF-16. File names travel as texts too; a backend whose file
// names are bytes maps them so that any name survives the round trip.
using Text = std::u16string;
