#include "show/kvShow.h"

#include "show/support/kvTempManager.h"
#include "show/support/kvTemplateIniUtils.h"
#include "show/support/kxCommandLine.h"
#include "show/support/xmlEntity.h"

void InitShow() {
  InitCommandLine();
  InitTempManager();
  InitTemplateIniUtils();
  InitXmlEntity();
}
