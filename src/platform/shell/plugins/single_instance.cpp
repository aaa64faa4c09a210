/*
 * Builds a plug-in that carries just its name and the given second-instance callback.
 */
#include <utility>

#include "platform/shell/plugins.h"

namespace vokt::shell::plugins {

Plugin single_instance(SecondInstanceFn on_second_instance) {
  Plugin plugin{"single-instance", {}, {}, {}};
  plugin.second_instance = std::move(on_second_instance);
  return plugin;
}

}  // namespace vokt::shell::plugins
