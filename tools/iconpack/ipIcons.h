// The program's own icons, drawn here from simple shapes: the four message
// kinds ("dlg_error", "dlg_warning", "dlg_question", "dlg_information"), a
// file and a folder, each at 16, 32, 48 and 256 pixels. Shapes are given in
// units of the icon's size and sampled 4 × 4 times per pixel, so every size
// is drawn from the same description.
#pragma once

#include <string>
#include <vector>

#include "tools/iconpack/ipWriter.h"

namespace iconpack {

// The names of the pack's icon groups, in the order they are written.
const std::vector<std::string>& ProgramIconNames();
// The sizes every group holds, largest first.
const std::vector<int32_t>& ProgramIconSizes();
// One drawing; an unknown name gives a fully transparent image.
Image DrawIcon(const std::string& name, int32_t size);
// The program's own icon ("MAINICON") at one size.
Image DrawProgramIcon(int32_t size);
// An ".ico" file of the images, each an uncompressed 32-bit bitmap with its
// AND mask, in the given order.
Bytes EncodeIconFile(const std::vector<Image>& images);
// Every group of the program's icon pack.
void AddProgramIcons(PackWriter& writer);

}  // namespace iconpack
