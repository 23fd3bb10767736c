#include "download/provisioning.hpp"

namespace kalmira {

// Placeholder until the worker lands: the window path can already be exercised end to end.
void run_provisioning(EventSink& events) { send_error(events, "provisioning is not built yet"); }

}  // namespace kalmira
