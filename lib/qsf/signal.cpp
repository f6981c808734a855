// Making, copying and describing signals.
#include "lib/qsf/signal.h"

#include "lib/qsf/internal.h"
#include "lib/qsf/log.h"
#include "lib/qsf/text.h"

Signal Signal::FromBytes(ByteView bytes) {
  const auto* header = wire::View<SignalHeader>(bytes);
  if (!header || bytes.size() > kMaxSignalLength || header->SignalLength != bytes.size()) {
    LogMessage(kLogError, "Malformed signal dropped: %zu bytes, length field %u", bytes.size(),
               header ? header->SignalLength.value() : 0);
    return {};
  }
  Signal signal{bytes.size()};
  wire::CopyBytes(bytes, signal.bytes());
  return signal;
}

Signal Signal::Clone() const {
  if (!*this) return {};
  Signal copy{size_};
  wire::CopyBytes(bytes(), copy.bytes());
  return copy;
}

bool Signal::Holds(size_t size) const {
  if (size <= this->size()) return true;
  LogSignalError(*this, "Signal too short, %zu bytes expected", size);
  return false;
}

MutableBytes Signal::TailFrom(size_t offset) const {
  if (offset >= size()) return {};
  return {bytes_.get() + offset, size_ - offset};
}

Signal NewSignal(size_t length) {
  if (length < sizeof(SignalHeader) || length > kMaxSignalLength) {
    LogMessage(kLogCritical, "NewSignal: illegal signal length %zu", length);
    length = std::max(length, sizeof(SignalHeader));
  }
  Signal signal{length};
  SignalHeader& header = signal.header();
  header.SignalLength = static_cast<uint32_t>(length);
  header.DstCardType = header.DstCardNo = header.DstPortNumber = kUnset;
  header.spare = {kUnset, kUnset};
  header.TracePmid = UINT32_MAX;
  header.Address = UINT32_MAX;
  qsf::StampOrigin(header);
  header.DstShelfNo = header.OrgSrcShelfNo;
  return signal;
}

Signal NewSignal(ByteView payload) {
  Signal signal = NewSignal(sizeof(SignalHeader) + payload.size());
  wire::CopyBytes(payload, signal.payload());
  return signal;
}

Signal NewCfmResSignal(size_t length, const Signal& request) {
  Signal signal = NewSignal(length);
  SignalHeader& header = signal.header();
  const SignalHeader& origin = request.header();
  header.DstShelfNo = origin.OrgSrcShelfNo;
  header.DstCardType = origin.OrgSrcCardType;
  header.DstCardNo = origin.OrgSrcCardNo;
  header.DstPortNumber = origin.OrgSrcPortNumber;
  return signal;
}

void LogSignalError(const Signal& signal, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const std::string text = FormatV(format, arguments);
  va_end(arguments);
  if (!signal) return LogMessage(kLogError, "%s (no signal)", text.c_str());

  const SignalHeader& header = signal.header();
  LogMessage(kLogError, "%s (event %u, subevent %u, %zu bytes, from process %u on shelf %u to process %u)",
             text.c_str(), header.Event, header.SubEvent, signal.size(), header.SrcProcessId,
             header.OrgSrcShelfNo, header.DstProcessId);
}
