#include "pc/uart8250.h"

#include <utility>

namespace pc {

using namespace uart;

LineSettings line_settings_from(uint16_t divisor, uint8_t lcr) {
  LineSettings s;
  s.baud = divisor == 0 ? 0 : kDivisorBaseBaud / divisor;
  s.data_bits = 5 + (lcr & kLcrWordLength);
  s.stop_bits = (lcr & kLcrStopBits) ? 2 : 1;
  if (!(lcr & kLcrParityEnable)) {
    s.parity = 'N';
  } else if (lcr & kLcrStickParity) {
    // Stick parity: the even-select bit chooses a space (0) or mark (1) bit.
    s.parity = (lcr & kLcrEvenParity) ? 'S' : 'M';
  } else {
    s.parity = (lcr & kLcrEvenParity) ? 'E' : 'O';
  }
  s.send_break = (lcr & kLcrBreak) != 0;
  return s;
}

static bool same_settings(const LineSettings& a, const LineSettings& b) {
  return a.baud == b.baud && a.data_bits == b.data_bits &&
         a.parity == b.parity && a.stop_bits == b.stop_bits &&
         a.send_break == b.send_break;
}

Uart8250::Uart8250() = default;

void Uart8250::attach(HostLine* line) {
  line_ = line;
  settings_applied_ = false;
  if (line_) {
    line_->set_modem_control(mcr_ & kMcrDtr, mcr_ & kMcrRts);
    if (divisor_ != 0) apply_line_settings();
    last_msr_ = line_->modem_status() & kMsrLines;
  }
}

void Uart8250::set_irq_callback(std::function<void(bool)> callback) {
  irq_callback_ = std::move(callback);
}

uint8_t Uart8250::read(int offset) {
  uint8_t value = 0;
  switch (offset & 7) {
    case kData:
      if (lcr_ & kLcrDlab) return static_cast<uint8_t>(divisor_ & 0xFF);
      value = rbr_;
      lsr_ &= static_cast<uint8_t>(~kLsrDataReady);
      break;
    case kInterruptEnable:
      if (lcr_ & kLcrDlab) return static_cast<uint8_t>(divisor_ >> 8);
      return ier_;
    case kInterruptId:
      value = iir_;
      // Reading IIR while it shows THR empty acknowledges that cause.
      if (iir_ == kIirTransmitEmpty) thr_interrupt_pending_ = false;
      break;
    case kLineControl:
      return lcr_;
    case kModemControl:
      return mcr_;
    case kLineStatus:
      value = lsr_;
      lsr_ &= static_cast<uint8_t>(~kLsrErrors);
      break;
    case kModemStatus: {
      uint8_t status = line_ ? (line_->modem_status() & kMsrLines) : 0;
      // Delta bits: CTS, DSR, DCD changes; RI reports its trailing edge.
      uint8_t changed = status ^ last_msr_;
      uint8_t delta = static_cast<uint8_t>(
          ((changed & kMsrCts) ? kMsrDeltaCts : 0) |
          ((changed & kMsrDsr) ? kMsrDeltaDsr : 0) |
          ((last_msr_ & kMsrRi) && !(status & kMsrRi) ? kMsrTrailingEdgeRi : 0) |
          ((changed & kMsrDcd) ? kMsrDeltaDcd : 0));
      value = static_cast<uint8_t>(status | ((msr_delta_ | delta) & kMsrDeltas));
      last_msr_ = status;
      msr_delta_ = 0;
      break;
    }
    case kScratch:
      return scratch_;
  }
  update();
  return value;
}

void Uart8250::write(int offset, uint8_t value) {
  switch (offset & 7) {
    case kData:
      if (lcr_ & kLcrDlab) {
        divisor_ = static_cast<uint16_t>((divisor_ & 0xFF00) | value);
        return;
      }
      // No shift register timing: the byte leaves at once and THR is empty
      // again, which raises the transmit-empty cause anew.
      if (line_) line_->transmit(value);
      thr_interrupt_pending_ = true;
      break;
    case kInterruptEnable:
      if (lcr_ & kLcrDlab) {
        divisor_ = static_cast<uint16_t>((divisor_ & 0x00FF) | (value << 8));
        return;
      }
      // Enabling the transmit-empty interrupt while THR is empty raises it.
      if ((value & kIerTransmitEmpty) && !(ier_ & kIerTransmitEmpty))
        thr_interrupt_pending_ = true;
      ier_ = value & 0x0F;
      break;
    case kInterruptId:
      return;  // read-only on the 8250
    case kLineControl:
      lcr_ = value;
      if (!(lcr_ & kLcrDlab)) apply_line_settings();
      break;
    case kModemControl: {
      uint8_t old = mcr_;
      mcr_ = value & 0x1F;  // OUT1 and loopback are kept but do nothing here
      if (line_ && ((old ^ mcr_) & (kMcrDtr | kMcrRts)))
        line_->set_modem_control(mcr_ & kMcrDtr, mcr_ & kMcrRts);
      break;
    }
    case kLineStatus:
    case kModemStatus:
      return;  // factory test registers; writes ignored
    case kScratch:
      scratch_ = value;
      return;
  }
  update();
}

void Uart8250::apply_line_settings() {
  if (!line_) return;
  LineSettings s = line_settings_from(divisor_, lcr_);
  if (settings_applied_ && same_settings(s, applied_)) return;
  line_->apply(s);
  applied_ = s;
  settings_applied_ = true;
}

bool Uart8250::can_receive() const { return !(lsr_ & kLsrDataReady); }

void Uart8250::receive(uint8_t byte) {
  if (lsr_ & kLsrDataReady) lsr_ |= kLsrOverrun;
  rbr_ = byte;
  lsr_ |= kLsrDataReady;
  update();
}

void Uart8250::line_error(uint8_t lsr_bits) {
  lsr_ |= lsr_bits & kLsrErrors;
  update();
}

void Uart8250::modem_change(uint8_t delta_bits) {
  msr_delta_ |= delta_bits & kMsrDeltas;
  update();
}

void Uart8250::update() {
  uint8_t iir = kIirNone;
  if ((ier_ & kIerLineStatus) && (lsr_ & kLsrErrors))
    iir = kIirLineStatus;
  else if ((ier_ & kIerReceivedData) && (lsr_ & kLsrDataReady))
    iir = kIirReceivedData;
  else if ((ier_ & kIerTransmitEmpty) && thr_interrupt_pending_)
    iir = kIirTransmitEmpty;
  else if ((ier_ & kIerModemStatus) && (msr_delta_ & kMsrDeltas))
    iir = kIirModemStatus;
  iir_ = iir;
  bool irq = iir != kIirNone && (mcr_ & kMcrOut2);
  if (irq != irq_) {
    irq_ = irq;
    if (irq_callback_) irq_callback_(irq_);
  }
}

UartRegisters Uart8250::registers() const {
  return UartRegisters{divisor_, ier_, iir_, lcr_, mcr_, lsr_};
}

}  // namespace pc
