// Start-up of the window-framework library.
#pragma once

// Installs the services this library provides to the graphics library.
void InitUi();

// Installs the raster helper as graphics' RasterHelperFactory.
void InstallRasterHelperService();
