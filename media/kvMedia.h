// Start-up of the media subsystem.
#pragma once

// The media library loader, the audio source factories and libmpg123.
void InitMedia();
