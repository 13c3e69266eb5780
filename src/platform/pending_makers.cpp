// PENDING: removed when the platform services land.
#include "frame/service_makers.h"

ZRVi_instance* make_event(ZRVi_factory*) { return nullptr; }
ZRVi_instance* make_mutex() { return nullptr; }
ZRVi_instance* make_thread_manager() { return nullptr; }
