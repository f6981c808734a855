/*
 * Plays the EMD client and the SIP process against the database so that the tests can work with
 * maps of fields and short strings. A map is sent as an info spec, one bit per field, followed by
 * the texts in ascending order of the bits, and an answer is taken apart in the same order.
 * Signals to the SIP process pile up in `sip_` until `SipHeard` turns them into text and empties
 * the list.
 */
#include "tests/server/db/fixture.h"

namespace test {
namespace {

InfoSpec SpecOf(const Fields& fields) {
  InfoSpec spec = 0;
  for (const auto& [field, text] : fields) spec |= BitOf(field);
  return spec;
}

// The map is sorted by field, which gives the texts the ascending order that the bits of the spec
// announce.
wire::Writer& Append(wire::Writer& out, const Fields& fields) {
  WriteInfoSpec(out, SpecOf(fields));
  for (const auto& [field, text] : fields) out.text(text);
  return out;
}

}  // namespace

// The process has to be hosted before `Start` runs it.
DbTest::DbTest() {
  Host(APP_DB_PROCESS_ID, AppDbSignalHandler);
  Start();
}

void DbTest::Restart() { db::LoadState(); }

Bytes DbTest::Ask(EmdSubEvent request, const wire::Writer& payload) {
  return emd_.Ask(APP_DB_PROCESS_ID, EMD_TO_APP_DB, UserDataEvent, request, payload.view());
}

EmdUserStatus DbTest::Add(const Fields& fields) {
  wire::Writer out;
  return wire::Reader{Ask(EMD_USER_ADD_req, Append(out, fields))}.record<EmdUserStatus>();
}

DbStatus DbTest::Write(UserId id, const Fields& fields) {
  // The status is byte 2 of this answer, but byte 4 of the answer to a deletion.
  return DbStatus{Ask(EMD_USER_WRITE_req, Append(wire::Writer{}.le16(id), fields)).at(2)};
}

DbStatus DbTest::Delete(UserId id) {
  return DbStatus{Ask(EMD_USER_DELETE_req, wire::Writer{}.le32(kReadKeyUserId).le16(id)).at(4)};
}

Fields DbTest::Read(UserId id, InfoSpec spec) {
  wire::Writer request;
  WriteInfoSpec(request.le32(kReadKeyUserId), spec);
  const Bytes answer = Ask(EMD_USER_READ_req, request.le16(id));
  wire::Reader in{answer};
  const auto head = in.record<EmdUserStatus>();
  EXPECT_EQ(head.user_id, id);
  if (head.status != DbStatus::kOk) return {};
  // This bit says that a second part of the spec follows and has no text of its own. Left in, it
  // would shift all texts behind it by one field.
  const InfoSpec answered = ReadInfoSpec(in) & ~BitOf(UserField::kInfoSpec2Follows);
  Fields fields;
  for (uint8_t bit = 0; bit < 64; ++bit) {
    if (answered & BitOf(UserField{bit})) fields[UserField{bit}] = in.text();
  }
  // Bytes left over mean that the spec and the texts disagree.
  EXPECT_TRUE(in.ok() && in.empty());
  return fields;
}

Fields DbTest::Read(UserId id, const Fields& like) { return Read(id, SpecOf(like)); }

Fields DbTest::SipUser(int n) {
  using enum UserField;
  // Puts the number in front and fills up to the full length: 7 with '1' and 24 gives "0007" and
  // twenty ones. Beyond 9999 the result would be too long.
  const auto longest = [n](char filler, size_t length) {
    return Format("%04d", n) + std::string(length - 4, filler);
  };
  return {{kIpei, IpeiToString(IpeiNumber(n))},
          {kLocalNo, longest('1', 24)},
          {kName, longest('\xE9', 24)},
          {kStandbyText, longest('s', 24)},
          {kPresentationText, longest('p', 24)},
          {kAccessCode, longest('9', 8)},
          {kLineType, "S"},
          {kLid, Format("%x", n)},
          {kServiceStatus, std::string{kServiceStatusNames[n % 3]}},
          {kAuthUser, longest('a', 64)},
          {kAuthPassword, longest('w', 64)},
          {kSipUserName, longest('u', 64)},
          {kCfuNumber, longest('2', 24)},
          {kSipDomain, longest('d', 64)},
          {kSharingFlag, "0"},
          {kSharingGroup, longest('3', 8)},
          {kUuid, Format("00000000-0000-4000-8000-%012x", n)},
          {kSpecialBehaviour, std::to_string(n % 4)}};
}

std::vector<std::string> DbTest::SipHeard() {
  std::vector<std::string> heard;
  // Taking the list out means that a second call reports just what came in between.
  for (const Signal& signal : std::exchange(sip_.received(), {})) {
    std::string& text = heard.emplace_back(std::to_string(signal.sub_event()));
    if (signal.sub_event() == ENDPOINT_CREATE_req) {
      const auto& request = *signal.As<EndpointCreateReq>();
      text +=
          Format(" %d %u %x", request.user_id.value(), request.reason.value(), request.change_flags.value());
    } else if (signal.sub_event() == ENDPOINT_DELETE_req) {
      const auto& request = *signal.As<EndpointDeleteReq>();
      text += Format(" %d %u", request.user_id.value(), request.cause.value());
    }
  }
  return heard;
}

}  // namespace test
