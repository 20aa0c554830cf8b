// The one instantiation of a boxed JSON value: the sources that name a
// Boxed<Json> through a header that only declares the JSON type copy,
// compare and drop it through these.
#include "corvane/config/boxed.hpp"
#include "corvane/util/json.hpp"

template class corvane::config::Boxed<corvane::Json>;
