/*
 * Tests a module_entries record for its two required addresses, leaving coxfit2 unchecked.
 */
#include "module_entries.h"

namespace qvhost {

bool entries_ready(const module_entries &m) {
  return m.coxfitx != nullptr && m.coxfitc != nullptr;
}

}  // namespace qvhost
