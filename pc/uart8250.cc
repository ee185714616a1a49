#include "pc/uart8250.h"

#include <utility>

namespace pc {

using namespace uart;

LineSettings line_settings_from(uint16_t divisor, uint8_t lcr) {
  LineSettings s;
  s.baud = divisor == 0 ? 0 : kDivisorBaseBaud / divisor;
  s.data_bits = 5 + (lcr & kLcrWls);
  s.stop_bits = (lcr & kLcrStb) ? 2 : 1;
  if (!(lcr & kLcrPen)) {
    s.parity = 'N';
  } else if (lcr & kLcrStickParity) {
    // Stick parity: the even-select bit chooses a space (0) or mark (1) bit.
    s.parity = (lcr & kLcrEps) ? 'S' : 'M';
  } else {
    s.parity = (lcr & kLcrEps) ? 'E' : 'O';
  }
  s.send_break = (lcr & kLcrSetBreak) != 0;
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
  line_settings_applied_ = false;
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
    case kRbr:
      if (lcr_ & kLcrDlab) return static_cast<uint8_t>(divisor_ & 0xFF);
      value = rbr_;
      lsr_ &= static_cast<uint8_t>(~kLsrDr);
      break;
    case kIer:
      if (lcr_ & kLcrDlab) return static_cast<uint8_t>(divisor_ >> 8);
      return ier_;
    case kIir:
      value = iir_;
      // Reading IIR while it shows THR empty acknowledges that cause.
      if (iir_ == kIirThre) thr_interrupt_pending_ = false;
      break;
    case kLcr: return lcr_;
    case kMcr: return mcr_;
    case kLsr:
      value = lsr_;
      lsr_ &= static_cast<uint8_t>(~kLsrErrors);
      break;
    case kMsr: {
      uint8_t status = line_ ? (line_->modem_status() & kMsrLines) : 0;
      // Delta bits: CTS, DSR, DCD changes; RI reports its trailing edge.
      uint8_t changed = status ^ last_msr_;
      uint8_t delta = static_cast<uint8_t>(
          ((changed & kMsrCts) ? kMsrDcts : 0) |
          ((changed & kMsrDsr) ? kMsrDdsr : 0) |
          ((last_msr_ & kMsrRi) && !(status & kMsrRi) ? kMsrTeri : 0) |
          ((changed & kMsrDcd) ? kMsrDdcd : 0));
      value =
          static_cast<uint8_t>(status | ((msr_delta_ | delta) & kMsrDeltas));
      last_msr_ = status;
      msr_delta_ = 0;
      break;
    }
    case kScr: return scratch_;
  }
  update();
  return value;
}

void Uart8250::write(int offset, uint8_t value) {
  switch (offset & 7) {
    case kRbr:  // THR
      if (lcr_ & kLcrDlab) {
        divisor_ = static_cast<uint16_t>((divisor_ & 0xFF00) | value);
        return;
      }
      // No shift register timing: the byte leaves at once and THR is empty
      // again, which raises the transmit-empty cause anew.
      if (line_) line_->transmit(value);
      thr_interrupt_pending_ = true;
      break;
    case kIer:
      if (lcr_ & kLcrDlab) {
        divisor_ = static_cast<uint16_t>((divisor_ & 0x00FF) | (value << 8));
        return;
      }
      // Enabling the transmit-empty interrupt while THR is empty raises it.
      if ((value & kIerEtbei) && !(ier_ & kIerEtbei))
        thr_interrupt_pending_ = true;
      ier_ = value & 0x0F;
      break;
    case kIir: return;  // read-only on the 8250
    case kLcr:
      lcr_ = value;
      if (!(lcr_ & kLcrDlab)) apply_line_settings();
      break;
    case kMcr: {
      uint8_t old = mcr_;
      mcr_ = value & 0x1F;  // OUT1 and loopback are kept but do nothing here
      if (line_ && ((old ^ mcr_) & (kMcrDtr | kMcrRts)))
        line_->set_modem_control(mcr_ & kMcrDtr, mcr_ & kMcrRts);
      break;
    }
    case kLsr:
    case kMsr: return;  // factory test registers; writes ignored
    case kScr: scratch_ = value; return;
  }
  update();
}

void Uart8250::apply_line_settings() {
  if (!line_) return;
  LineSettings s = line_settings_from(divisor_, lcr_);
  if (line_settings_applied_ && same_settings(s, applied_)) return;
  line_->apply(s);
  applied_ = s;
  line_settings_applied_ = true;
}

bool Uart8250::can_receive() const { return !(lsr_ & kLsrDr); }

void Uart8250::receive(uint8_t byte) {
  if (lsr_ & kLsrDr) lsr_ |= kLsrOe;
  rbr_ = byte;
  lsr_ |= kLsrDr;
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
  uint8_t iir = kIirNoInterrupt;
  if ((ier_ & kIerElsi) && (lsr_ & kLsrErrors))
    iir = kIirLineStatus;
  else if ((ier_ & kIerErbfi) && (lsr_ & kLsrDr))
    iir = kIirReceivedData;
  else if ((ier_ & kIerEtbei) && thr_interrupt_pending_)
    iir = kIirThre;
  else if ((ier_ & kIerEdssi) && (msr_delta_ & kMsrDeltas))
    iir = kIirModemStatus;
  iir_ = iir;
  bool irq = iir != kIirNoInterrupt && (mcr_ & kMcrOut2);
  if (irq != irq_) {
    irq_ = irq;
    if (irq_callback_) irq_callback_(irq_);
  }
}

UartRegisters Uart8250::registers() const {
  return UartRegisters{divisor_, ier_, iir_, lcr_, mcr_, lsr_};
}

}  // namespace pc
