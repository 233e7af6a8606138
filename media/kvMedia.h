// Start-up of the media subsystem.
#pragma once

// The media library loader, the audio source factories, libmpg123 and the
// video-file frame source.
void InitMedia();
