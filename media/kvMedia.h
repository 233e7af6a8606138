// Start-up of the media subsystem.
#pragma once

// The media library loader.
void InitMedia();
