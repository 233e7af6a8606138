// Resources of Windows modules (".dll", ".exe") as a resource source. The
// module is loaded as a data file (platform/dynlib: nothing in it is run),
// and its resources are found through the system's resource calls: icon
// groups are type 14, icon images type 3, a named type the number its name
// holds in decimal. The module's opener goes in front of the chain of
// resource-file openers at start-up.
#pragma once

#include <cstdint>

#include "graphics/pictures/kvResUtils.h"
#include "platform/osTypes.h"

// A name list that stops growing at MaxCount.
class TResList2 : public TResList {
  KV_CLASS(TResList2)
  int32_t MaxCount = 0;
};

class TWinResSource : public TResSource {
  KV_CLASS(TWinResSource)
  String FileName;
  os::HMODULE Module = nullptr;
  bool OwnsModule = false;

  // Detaches, then keeps AModule; FileName only with a module, ownership
  // only with both Owns and a module. Answers whether a module is set.
  bool Attach(const String& AFileName, os::HMODULE AModule, bool Owns);
  // Frees an owned module; clears the handle, the ownership and FileName.
  void Detach();

  // The names of the type in the module's order, at most MaxCount; nil
  // without a module, for MaxCount below 1, a type without a number or no
  // names.
  Ref<TResList> ListNames(const TResType& ResType, int32_t MaxCount) override;
  // A name that reads as an integer from 0 to 65535 is looked up by number,
  // any other as a name.
  void GetData(TByteDynArray& Data, const TResType& ResType, const String& Name) override;

 protected:
  void Dispose() override;
};

// Module start-up: the opener of ".dll" and ".exe" files goes in front of
// the chain of resource-file openers, keeping the previous one.
void InitWinResUtils();
