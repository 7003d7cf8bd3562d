// The module's fitting entries as the host-side kernels reach them.
//
// The kernels never link the module: they call its exported entries through
// the addresses in a module_entries record. In the R package the record is
// filled once at load from the module's exported symbols (r/init.cpp); the
// native tests fill it with the module's routines linked statically.
//
// Every fit made through the module takes its row-pointer arrays from the
// host's transient allocator, which R reclaims only when the outermost
// foreign call returns. A kernel that makes many fits in one call therefore
// brackets each fit with mark() and release(mark): the transient storage of
// that fit is reclaimed right after it, and a loop over a million
// candidates holds the row pointers of one fit at a time.
#ifndef QUOLVIN_HOSTSIDE_MODULE_ENTRIES_H
#define QUOLVIN_HOSTSIDE_MODULE_ENTRIES_H

#include "quolvin64.h"

namespace qvhost {

using coxfitx_fn = decltype(&coxfitx_);
using coxfitc_fn = decltype(&coxfitc_);
using coxfit2_fn = decltype(&coxfit2_);

struct module_entries {
  coxfitx_fn coxfitx = nullptr;
  coxfitc_fn coxfitc = nullptr;
  // The full fit, for loops over rows with weights and strata; kernels
  // that need it check it themselves.
  coxfit2_fn coxfit2 = nullptr;
  // Position of the transient allocator, and the release back to it; both
  // may be null (nothing is reclaimed before the outermost call returns).
  void *(*mark)() = nullptr;
  void (*release)(void *mark) = nullptr;
};

// True when both entries are set.
bool entries_ready(const module_entries &m);

}  // namespace qvhost

#endif
