#include "link/event_table.h"

#include "link/link.h"

namespace x10 {
namespace {

// 0 free, 1 used with its record filled and summed, -1 cut.
int read_entry(const ReadByte& read, EventTable& table, int slot) {
  uint8_t bytes[kTimerEventLength];
  for (int i = 0; i < kTimerEventLength; ++i) {
    int byte = read();
    if (byte == -1) return -1;
    if (i == 0 && byte == kFreeSlot) return 0;
    bytes[i] = static_cast<uint8_t>(byte);
  }
  table.events[slot] = decode_timer_event(bytes);
  table.used[slot] = true;
  table.sum =
      static_cast<uint8_t>(table.sum + timer_event_sum(table.events[slot]));
  return 1;
}

}  // namespace

TableRead read_table_reply(const ReadByte& read, EventTable& table,
                           const TableHooks& hooks) {
  table = EventTable{};
  table.status = read();
  if (table.status == -1) return TableRead::no_status;
  if (hooks.accept_status && !hooks.accept_status(table.status))
    return TableRead::status_refused;
  for (int slot = 0; slot < kSlotCount; ++slot) {
    int entry = read_entry(read, table, slot);
    if (hooks.on_entry) hooks.on_entry(slot, entry);
    if (entry == -1) return TableRead::cut;
  }
  table.checksum = read();
  return table.checksum == table.sum ? TableRead::whole
                                     : TableRead::bad_checksum;
}

int upload_event_table(EventTable& table) {
  table = EventTable{};
  send_request(kUploadEventTable);
  if (!wait_for_sync()) return -1;
  TableHooks hooks;
  hooks.on_entry = [](int slot, int) {
    trace_step(TraceStep::table_slot, slot);
  };
  if (read_table_reply([] { return receive_byte(); }, table, hooks) !=
      TableRead::whole)
    return -1;
  // A report frame in the reply's wait shifts every slot after it; what is
  // left over shows that the table was not read as sent.
  return reply_has_ended(true) ? 0 : -1;
}

}  // namespace x10
