/*
 * Moves files to and from the server through system option requests and checks what is stored,
 * listed or handed on. An upload is a start request, data chunks with their offsets and an end
 * chunk, each confirmed by a status; a download is paced by the responses of the receiver.
 * Certificates and host credentials are uploaded the same way, and the test compares the resulting
 * lists with what the openssl tool reports or was told to generate.
 */
#include <gmock/gmock.h>

#include "lib/qsf/text.h"
#include "proto/emd/system_options.h"
#include "proto/signal/system_option.h"
#include "tests/server/admin/admin_test.h"

namespace test {
namespace {

using testing::ElementsAre;

class Files : public AdminTest {
 protected:
  Files() { StartAsOnlyShelf(); }

  int Status(EmdSubEvent request, const wire::Writer& payload) {
    SendOption(request, payload.view());
    // Byte 8 is the status. The tests below meet 3 for a started upload, 5 for an accepted chunk,
    // 7 for a refusal and 8 for an abort.
    return AwaitOption(UPLOAD_FILE_STATUS_CFM).at(8);
  }

  int Chunk(FileChunk action, uint32_t offset = 0, std::string_view data = {}, uint32_t id = 77) {
    return Status(UPLOAD_FILE_DATA_REQ,
                  wire::Writer{}.le32(id).le32(offset).u8(static_cast<uint8_t>(action)).chars(data));
  }

  // Last chunk first.
  void Upload(uint16_t type, std::string_view content) {
    ASSERT_EQ(Status(UPLOAD_FILE_START_REQ, wire::Writer{}.le16(type).le32(77)), 3);
    // 2500 bytes round up to 3000, so chunks go out at offsets 2000, 1000 and 0, and the first one
    // sent holds only 500 bytes. Empty content sends no data chunk, just the end.
    for (size_t end = (content.size() + 999) / 1000 * 1000; end > 0; end -= 1000)
      ASSERT_EQ(Chunk(FileChunk::kData, end - 1000, content.substr(end - 1000, 1000)), 5);
    ASSERT_EQ(Chunk(FileChunk::kEnd), 5);
  }

  // Every `stride`th text of a list, from the `first`.
  std::vector<std::string> List(EmdSubEvent request, std::string_view prefix, size_t first, size_t stride) {
    SendOption(request, wire::Writer{}.text(prefix).view());
    std::vector<std::string> texts;
    size_t index = 0;
    answers_ = 0;
    // Byte 1 of an answer tells whether another follows, and the texts start at byte 2. The index
    // runs on across answers, so the stride holds even where a group of texts is divided between
    // two of them.
    for (bool more = true; more; ++answers_) {
      const Bytes answer = AwaitOption(request + 1);
      EXPECT_LE(answer.size(), 951U);
      more = answer.at(1);
      for (wire::Reader in{ByteView{answer}.subspan(2)}; !in.empty(); ++index) {
        const std::string_view text = in.text();
        if (index % stride == first) texts.emplace_back(text);
      }
    }
    return texts;
  }

  int answers_ = 0;  // of the last list

  std::vector<std::string> HostChain() { return List(READ_CERT_CHAIN_REQ, "host", 0, 4); }
  int ImportHost(bool pkcs12, std::string_view password) {
    return AskOption(CERTIFICATE_REQ, wire::Writer{}.u8(5).u8(pkcs12).text(password).view()).at(0);
  }
};

TEST_F(Files, OnlyACompleteUploadTakesEffect) {
  EXPECT_EQ(Status(UPLOAD_FILE_START_REQ, wire::Writer{}.le16(5).le32(77)), 7);
  EXPECT_EQ(Chunk(FileChunk::kData, 0, "nowhere"), 7);
  ConfigSetString("phonebook.encoding", "windows-1252");
  // 0xE6 is the windows-1252 code of a letter that UTF-8 writes as C3 A6, so the content is
  // converted on its way into the file.
  Upload(3, "B\xE6r,12\r\n");
  EXPECT_EQ(::ReadFile("/data/db/phonebook.csv"), "B\xC3\xA6r,12\r\n");
  EXPECT_EQ(ConfigGetString("phonebook.source"), "csv");

  Upload(13, "music");
  // This second upload never reaches its end, so the stored file must stay as it was. The foreign
  // id 78 and the start without an id get 7, yet the upload with id 77 goes on until it is
  // aborted.
  Status(UPLOAD_FILE_START_REQ, wire::Writer{}.le16(13).le32(77));
  EXPECT_EQ(Chunk(FileChunk::kData, 0, "noise", 78), 7);
  EXPECT_EQ(Chunk(FileChunk::kData, 0, "noise"), 5);
  EXPECT_EQ(Status(UPLOAD_FILE_START_REQ, wire::Writer{}.le16(13)), 7);
  EXPECT_EQ(Chunk(FileChunk::kData, 5, "!"), 5);
  EXPECT_EQ(Chunk(FileChunk::kAbort), 8);
  EXPECT_EQ(::ReadFile("/tmp/boa/upload/moh.wav"), "music");
}

TEST_F(Files, AnUploadedHandsetFirmwareIsHandedToTheFirmwareManager) {
  Neighbour& manager = Script(SUOTA_MANAGER_PROCESS_ID);
  for (const auto& [type, sub_event] :
       {std::pair{14, HANDSET_FIRMWARE_ind}, {15, HANDSET_FIRMWARE_ONLY_ind}}) {
    Upload(type, "image " + std::to_string(type));
    const Signal handed = manager.Await(SYSTEM_OPTION_PRIMITIVE, sub_event);
    ASSERT_TRUE(handed) << type;
    const auto* ind = handed.As<HandsetFirmwareInd>();
    ASSERT_TRUE(ind);
    EXPECT_EQ(ind->of_type_14, type == 14);
    const std::string path{wire::TextUpToNul(handed.Tail<HandsetFirmwareInd>())};
    EXPECT_EQ(::ReadFile(path), "image " + std::to_string(type));
  }
}

TEST_F(Files, ADownloadComesInChunksAndEndsWithCodeOne) {
  SendOption(FILE_DOWNLOAD_REQ, Bytes{4});
  EXPECT_EQ(AwaitOption(FILE_DOWNLOAD_CFM), Bytes{3});
  ::WriteFile("/tmp/inventory.csv", std::string(2000, 'x'));
  SendOption(FILE_DOWNLOAD_REQ, Bytes{4});
  EXPECT_EQ(wire::TextUpToNul(ByteView{AwaitOption(FILE_INFO_IND)}.subspan(4)), "inventory.csv");
  // A request without a file type gets 3 and leaves the running download alone.
  SendOption(FILE_DOWNLOAD_REQ);
  EXPECT_EQ(AwaitOption(FILE_DOWNLOAD_CFM), Bytes{3});
  std::vector<size_t> sizes;
  for (const uint8_t code : {3, 5, 5, 5, 5}) {
    // The id and offset in these responses are made up, and the chunks still come in order. The
    // 2000 bytes arrive as 950, 950 and 100, then an empty chunk; the fifth response brings the
    // confirmation instead. The 9 bytes subtracted are those in front of the data.
    SendOption(FILE_DATA_RES, wire::Writer{}.le32(0x9999).le32(1 << 30).u8(code).view());
    if (const auto chunk = emd_.Take(SystemOptionsEvent, FILE_DATA_IND)) sizes.push_back(chunk->size() - 9);
  }
  EXPECT_THAT(sizes, ElementsAre(950, 950, 100, 0));
  EXPECT_EQ(AwaitOption(FILE_DOWNLOAD_CFM), Bytes{1});
}

TEST_F(Files, AnUploadedBundleIsListedWithTheFingerprintsOfOpenssl) {
  // Cuts the bundle into files named 001, 002 and so on; the leading zeros make the shell's sorted
  // order equal to the order in the bundle.
  const Outcome split = RunShell(
      "mkdir /tmp/ca && cd /tmp/ca && awk '/BEGIN/{close(f); f = sprintf(\"%03d\", ++n)} n {print > f}' "
      "/usr/share/ca-bundle.crt && for f in *; do openssl x509 -noout -fingerprint -sha1 -in $f | cut -d= "
      "-f2; done");
  ASSERT_EQ(split.status, 0);
  const std::string fingerprints = ToLower(Trim(split.output));
  const std::vector<std::string_view> expected = Split(fingerprints, '\n');
  ASSERT_GT(expected.size(), 100U);
  const std::string bundle = ::ReadFile("/usr/share/ca-bundle.crt").value();
  const auto active = [] { return RunShell("readlink /bp_data/config/ca-bundle.crt").output; };
  EXPECT_EQ(AskOption(CERTIFICATE_REQ, Bytes{2}), (Bytes{0, 2}));
  // A directory in the place of the user's bundle makes storing it fail, and the system's bundle
  // stays active.
  ASSERT_TRUE(MakeDirectories("/bp_data/config/ca-bundle-user.crt"));
  SendOption(CERTIFICATE_REQ, Bytes{1});
  Upload(4, bundle);
  EXPECT_EQ(AwaitOption(CERTIFICATE_CFM), (Bytes{1, 1}));
  EXPECT_EQ(active(), "/usr/share/ca-bundle.crt\n");
  ASSERT_EQ(RunShell("rmdir /bp_data/config/ca-bundle-user.crt").status, 0);

  // The doubled bundle is accepted but cut: the stored file passes 262144 bytes by less than 4096.
  Upload(4, bundle + bundle);
  EXPECT_EQ(AwaitOption(CERTIFICATE_CFM), (Bytes{0, 1}));
  EXPECT_EQ(active(), "/bp_data/config/ca-bundle-user.crt\n");
  EXPECT_THAT(FileSize("/bp_data/config/ca-bundle-user.crt").value_or(0),
              testing::AllOf(testing::Gt(262144U), testing::Lt(262144U + 4096)));

  Upload(4, bundle);
  EXPECT_EQ(AwaitOption(CERTIFICATE_CFM), (Bytes{0, 1}));
  EXPECT_THAT(List(READ_CERT_REQ, "", 2, 3), testing::ElementsAreArray(expected));
  EXPECT_GT(answers_, 10);

  Upload(4, "no certificate");
  EXPECT_EQ(AwaitOption(CERTIFICATE_CFM), (Bytes{1, 1}));
  EXPECT_EQ(List(READ_CERT_REQ, "", 2, 3).size(), expected.size());
  AskOption(CERTIFICATE_REQ, Bytes{3});
  EXPECT_THAT(List(READ_CERT_REQ, "", 2, 3), ElementsAre());
  // An empty list is still answered, with one message.
  EXPECT_EQ(answers_, 1);
}

TEST_F(Files, HostCredentialsNeedTheirPassword) {
  ASSERT_EQ(
      RunShell(
          "cd /tmp; for name in pem p12; do openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 "
          "-subj /CN=$name -passout pass:right -keyout $name.key -out $name.crt || exit; done; "
          "openssl pkcs12 -export -in p12.crt -inkey p12.key -passin pass:right -passout pass:other -out "
          "host.p12")
          .status,
      0);
  Upload(8, ::ReadFile("/tmp/pem.crt").value());
  Upload(9, ::ReadFile("/tmp/pem.key").value());
  EXPECT_EQ(ImportHost(false, "wrong"), 1);
  EXPECT_EQ(ImportHost(false, "right"), 0);

  Upload(8, ::ReadFile("/tmp/host.p12").value());
  // The password "right" protected the key before the export, but the container was exported under
  // "other". The import fails and the earlier chain stays in use.
  EXPECT_EQ(ImportHost(true, "right"), 1);
  EXPECT_THAT(HostChain(), ElementsAre("pem"));
  EXPECT_EQ(ImportHost(true, "other"), 0);
  EXPECT_THAT(HostChain(), ElementsAre("p12"));
  EXPECT_EQ(RunShell("stat -Lc %a /etc/pki/tls/private/host.password").output, "600\n");
  EXPECT_FALSE(Logged("other"));

  AskOption(CERTIFICATE_REQ, Bytes{4});
  EXPECT_THAT(HostChain(), ElementsAre());
}

}  // namespace
}  // namespace test
