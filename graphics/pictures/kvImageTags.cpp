/*
 * Makes a tag whose caller and optional store each hold a reference.
 */
#include "graphics/pictures/kvImageTags.h"

Ref<TTilesTag> TTilesTag::Create(TBitmapStore* Store) {
  Ref<TTilesTag> tag = New<TTilesTag>();
  if (Store) Store->AddTag(Ref<TTilesTag>(tag).Detach());
  return tag;
}
