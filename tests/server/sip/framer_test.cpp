// Cutting a connection's byte stream into messages.
#include <gmock/gmock.h>

#include "server/sip/transport/framer.h"

namespace test {
namespace {

// Each header names a body of four bytes, and the next message follows in the same segment. A header's value
// may go on over lines that begin with white space: a length on such a line is the length, and a line of
// another header's value names none.
TEST(StreamFramer, FindsTheLengthWhateverWhiteSpaceStandsBeforeTheColon) {
  for (const char* header :
       {"Content-Length: 4", "content-length:4", "Content-Length\t: 4", "CONTENT-LENGTH :4", "l: 4", "l\t: 4",
        "L : 4", "Content-Length:\r\n 4", "l :\r\n\t 4", "l: 4\r\nSubject: a\r\n l: 9", "\rl: 4",
        "Subject: a\r\n\tb\r\nContent-Length: 4"}) {
    const std::string first = std::string{"MESSAGE sip:a@b SIP/2.0\r\n"} + header + "\r\n\r\nbody";
    const std::string second = "OPTIONS sip:a@b SIP/2.0\r\nl: 0\r\n\r\n";
    const std::string both = first + second;
    sip::StreamFramer framer;
    framer.Add(both);
    EXPECT_EQ(framer.Next(), first) << header;
    EXPECT_EQ(framer.Next(), second) << header;
    EXPECT_EQ(framer.Next(), std::nullopt) << header;
  }
}

// A header whose name only begins like the length's names no length.
TEST(StreamFramer, TakesNoLengthFromOtherHeaders) {
  const std::string message = "OPTIONS sip:a@b SIP/2.0\r\nLength-Unit: 9\r\nLx: 9\r\nl: 0\r\n\r\n";
  sip::StreamFramer framer;
  framer.Add(message);
  EXPECT_EQ(framer.Next(), message);
}

// Two lengths that agree cut the stream in one place; the message is refused later, as any other of a header
// given twice.
TEST(StreamFramer, TakesALengthGivenTwiceAlike) {
  const std::string message = "OPTIONS sip:a@b SIP/2.0\r\nl: 2\r\nContent-Length: 2\r\n\r\nab";
  const std::string twice = message + message;
  sip::StreamFramer framer;
  framer.Add(twice);
  EXPECT_EQ(framer.Next(), message);
  EXPECT_EQ(framer.Next(), message);
}

// Nothing after such a message can be told from the rest of it.
TEST(StreamFramer, GivesNothingMoreAfterAMessageItCannotCut) {
  using Fault = sip::StreamFramer::Fault;
  const std::string next = "OPTIONS sip:a@b SIP/2.0\r\nl: 0\r\n\r\n";
  const struct {
    std::string message;
    Fault fault;
  } cases[] = {
      {"OPTIONS sip:a@b SIP/2.0\r\nl: -5\r\n\r\n", Fault::kBadLength},
      {"OPTIONS sip:a@b SIP/2.0\r\nl: 5x\r\n\r\n", Fault::kBadLength},
      {"OPTIONS sip:a@b SIP/2.0\r\nl: 0\r\nContent-Length: 5\r\n\r\n12345", Fault::kBadLength},
      {"OPTIONS sip:a@b SIP/2.0\r\nl: 262200\r\n\r\n", Fault::kTooLarge},
      {"OPTIONS sip:a@b SIP/2.0\r\nX: " + std::string(65600, 'x') + "\r\nl: 0\r\n\r\n", Fault::kTooLarge},
  };
  for (const auto& [message, fault] : cases) {
    const std::string both = message + next;
    sip::StreamFramer framer;
    framer.Add(both);
    EXPECT_EQ(framer.Next(), std::nullopt);
    EXPECT_EQ(framer.fault(), fault);
    EXPECT_TRUE(framer.faulty_header().starts_with("OPTIONS sip:a@b SIP/2.0\r\n"));
    for (int i = 0; i < 2; ++i) {
      std::string later = next;
      framer.Add(later);
      EXPECT_EQ(framer.Next(), std::nullopt);
      later.assign(later.size(), 'x');
    }
    EXPECT_FALSE(framer.in_message());
  }
}

// The bytes of a read are cut where they lie, and the buffer that held them is used again for the next read:
// what is left of a message must have been kept, however the stream is parted, with keep-alives between.
TEST(StreamFramer, KeepsWhatIsLeftOfAMessageOnceTheBytesOfAReadAreGone) {
  const std::string first = "MESSAGE sip:a@b SIP/2.0\r\nl: 4\r\n\r\nbody";
  const std::string second = "OPTIONS sip:a@b SIP/2.0\r\nContent-Length: 0\r\n\r\n";
  const std::string stream = "\r\n\r\n" + first + "\r\n" + second + first;
  for (size_t part = 1; part <= stream.size(); ++part) {
    sip::StreamFramer framer;
    std::vector<std::string> messages;
    std::string read;
    for (size_t at = 0; at < stream.size(); at += part) {
      read = stream.substr(at, part);
      framer.Add(read);
      while (const auto message = framer.Next()) messages.emplace_back(*message);
      read.assign(read.size(), 'x');
    }
    EXPECT_THAT(messages, testing::ElementsAre(first, second, first)) << "in parts of " << part;
    EXPECT_FALSE(framer.in_message()) << "in parts of " << part;
  }
}

}  // namespace
}  // namespace test
