/*
 * Defines the shared hooks and standard format pointers, all constant-initialised to nil, so a
 * static initialiser elsewhere that reads one before start-up sees nil, not an indeterminate
 * value.
 */
#include "graphics/bitmaps/kvPixelFormat.h"

TCreatePixelFormatHook CreatePixelFormatHook = nullptr;
TGetPixelConverterHook GetPixelConverterHook = nullptr;

TPixelFormat* pfY8 = nullptr;
TPixelFormat* pfA8 = nullptr;
TPixelFormat* pfR8G8B8 = nullptr;
TPixelFormat* pfB8G8R8 = nullptr;
TPixelFormat* pfA8R8G8B8 = nullptr;
TPixelFormat* pfA8B8G8R8 = nullptr;
TPixelFormat* pfX8B8G8R8 = nullptr;
TPixelFormat* pfA8r8g8b8 = nullptr;
TPixelFormat* pfA8b8g8r8 = nullptr;
TPixelFormat* pfR5G6B5 = nullptr;
TPixelFormat* pfX1R5G5B5 = nullptr;
TPixelFormat* pfA16R16G16B16 = nullptr;
