// Precompiled into every test executable (VESPERINE_PCH): the libraries'
// standard headers, what tests use to make fixtures, and GoogleTest.
#pragma once
#include "Std.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
