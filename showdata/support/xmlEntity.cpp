/*
 * Maps an entity's whole text, ampersand and semicolon included, to its replacement. InitXmlEntity
 * fills the shared table once with XML's five predefined entities, and has to run before
 * XmlEntities is used.
 */
#include "showdata/support/xmlEntity.h"

TEntityStorage* XmlEntities = nullptr;

TXMLEntity* TEntityStorage::FindEntity(const String& Name) {
  TKeyItem* item = nullptr;
  if (!Find(Name, item)) return nullptr;
  return static_cast<TXMLEntity*>(item->First());
}

void TEntityStorage::Dispose() {
  Clear(true);
  THashList::Dispose();
}

void AddXmlEntity(TEntityStorage* Storage, const String& Name, const String& Value) {
  TKeyItem* item = Storage->FindOrAdd(Name);
  // A known name keeps its entity object and changes only the Value, so a pointer from FindEntity
  // stays valid.
  if (item->Count() == 0)
    item->Add(New<TXMLEntity>(Name, Value).Detach());
  else
    static_cast<TXMLEntity*>(item->First())->Value = Value;
}

void InitXmlEntity() {
  if (XmlEntities) return;
  XmlEntities = New<TEntityStorage>().Detach();
  AddXmlEntity(XmlEntities, u"&lt;", u"<");
  AddXmlEntity(XmlEntities, u"&gt;", u">");
  AddXmlEntity(XmlEntities, u"&amp;", u"&");
  AddXmlEntity(XmlEntities, u"&apos;", u"'");
  AddXmlEntity(XmlEntities, u"&quot;", u"\"");
}

void DoneXmlEntity() { FreeAndNil(XmlEntities); }
