#include "download/settings.h"

namespace korvand {

RunSettings settings;

void reset_settings() {
  settings.macros.clear();
  settings.append_mode = 0;
  settings.base_house_code = 0;
  settings.com_port = 0;
  settings.debug_state = 0;
  settings.clock_query = 0;
  settings.set_dos_clock = 0;
  settings.set_cp290_clock = 0;
  settings.wait_for_second = 0;
  settings.test_run = 0;
  settings.quiet_mode = 0;
  settings.update_mode = 0;
  settings.event_count = 0;
  settings.current_house_code = 0;
  settings.base_pending = 1;
  settings.latitude = 0;
  settings.longitude = 0;
  settings.event_limit = 128;
  settings.eval_mode = 1;
  settings.fuzzy_length = 0;
  settings.run_status = 0;
  settings.download_failed = 0;
  settings.exit_status = 0;
}

}  // namespace korvand
