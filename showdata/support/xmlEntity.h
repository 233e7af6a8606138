// The predefined XML character entities, keyed by their text ("&amp;").
#pragma once

#include "foundation/lists/kvHashLists.h"

class TXMLEntity : public TRefObject {
  KV_CLASS(TXMLEntity)
  TXMLEntity(const String& Name, const String& Value) : Name(Name), Value(Value) {}

  String Name;
  String Value;
};

// 251 buckets; each entry holds one TXMLEntity.
class TEntityStorage : public THashList {
  KV_CLASS(TEntityStorage)
  TEntityStorage() : THashList(251) {}

  // The entity of Name, nil when there is none.
  TXMLEntity* FindEntity(const String& Name);

 protected:
  // Frees every entry with its entity.
  void Dispose() override;
};

// The entry of Name is found or made; a new entity is added to it, or the
// existing entity's Value is replaced.
void AddXmlEntity(TEntityStorage* Storage, const String& Name, const String& Value);

// "&lt;", "&gt;", "&amp;", "&apos;", "&quot;".
extern TEntityStorage* XmlEntities;

void InitXmlEntity();
void DoneXmlEntity();
