// Start-up of the show library.
#pragma once

// The pack and unpack registries, the file accessor's process-wide state and
// the show loader's colour link (asked before the ICC link).
void InitShow();
