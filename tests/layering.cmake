# The layers hold: a file of a lower layer that includes a header of a higher one does not
# compile. Each probe is compiled with one target's own include path; it includes first a
# header the target may use (so the path itself is sound), then one it may not, and the
# test passes only when the compiler says that second header cannot be found.
set(VEMIRA_LAYER_PROBES
  # target              may use                       may not use
  "vemira_service_base|service/base/text.h|service/json/json_reading.h"
  "vemira_service_base|service/base/text.h|service/net/curl_exchange.h"
  "vemira_service_json|service/base/utf8.h|service/net/curl_exchange.h"
  "vemira_service_json|service/base/utf8.h|service/client/Vemira_Test.h"
  "vemira_service_net|service/base/settings.h|service/json/format_payload.h"
  "vemira_service_net|service/base/settings.h|service/journal/journal.h"
  "vemira_service_journal|service/net/exchange_timings.h|service/load/load_transport.h"
  "vemira_service_journal|service/net/exchange_timings.h|service/client/Vemira_Test.h"
  "vemira_service_journal|service/net/exchange_timings.h|service/json/json_reading.h"
  "vemira_service_load|service/net/curl_exchange.h|service/journal/journal.h"
  "vemira_service_load|service/net/curl_exchange.h|service/client/Vemira_Test.h"
  "vemira_service_load|service/net/curl_exchange.h|service/json/format_payload.h"
  "vemira_service_client|service/journal/journal.h|service/load/load_transport.h"
  "vemira_service_client|service/client/Vemira_Test.h|ui/worker_thread.h"
  "vemira_cases|service/client/Vemira_Test.h|ui/worker_thread.h"
  "vemira_ui|service/client/Vemira_Test.h|pickers/picker_rows.h"
  "vemira_pickers|ui/worker_thread.h|console/enter_presses_button.h"
  "vemira_console|pickers/picker_rows.h|app/program.h"
  "vemira|service/client/Vemira_Test.h|ui/worker_thread.h"
  "vemira_sandbox_lib|sandbox/query.h|service/client/Vemira_Test.h"
  "vemira-sandbox|service/base/platform.h|service/net/curl_exchange.h")
foreach(probe ${VEMIRA_LAYER_PROBES})
  string(REPLACE "|" ";" probe "${probe}")
  list(GET probe 0 target)
  list(GET probe 1 allowed)
  list(GET probe 2 forbidden)
  string(MAKE_C_IDENTIFIER "${target}_cannot_include_${forbidden}" probe_name)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/layer_probes/${probe_name}.cpp)
  file(WRITE ${source} "#include \"${allowed}\"\n#include \"${forbidden}\"\n")
  add_test(NAME layering.${target}_cannot_include_${forbidden}
    COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only
      "-I$<JOIN:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>,;-I>" ${source}
    COMMAND_EXPAND_LISTS)
  string(REPLACE "." "\\." forbidden_pattern "${forbidden}")
  set_tests_properties(layering.${target}_cannot_include_${forbidden} PROPERTIES
    PASS_REGULAR_EXPRESSION "${forbidden_pattern}: No such file or directory")
endforeach()
