// Runs each operation that needs a library the app opens on first use, for the test that starts
// it where those libraries cannot be opened. Prints one line per operation: its name, a tab and
// its error, or "succeeded".
//
//   first_use_child FOLDER      (an empty folder it may write to)

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "attachments/docx.h"
#include "audio/mic_source.h"
#include "audio/resampler.h"
#include "download/sha256.h"
#include "download/unpack.h"

namespace {

namespace fs = std::filesystem;
using namespace tuvo;

template <class R, class Describe>
void report(const char* operation, const R& result, Describe describe) {
  const std::string outcome = result ? std::string("succeeded") : describe(result.error());
  std::printf("%s\t%s\n", operation, outcome.c_str());
}

std::string itself(const std::string& error) {
  return error;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const fs::path folder = argv[1];
  const fs::path zip = folder / "model.zip";
  const fs::path tar = folder / "model.tar.gz";
  const fs::path data = folder / "data";
  std::ofstream(zip) << "PK";
  std::ofstream(tar) << "\x1f\x8b";
  std::ofstream(data) << "abc";

  report("resampler", audio::Resampler::create(48'000, 16'000), itself);
  report("capture", audio::make_capture_state(48'000, 2), [](const audio::AudioError& error) {
    return std::string(audio::kind_name(error.kind)) + ": " + error.message;
  });
  report("digest", download::Sha256::create(), itself);
  report("file digest", download::hash_partial_file(data), itself);
  const auto detail = [](const download::UnpackError& error) { return error.detail; };
  report("unpack zip", download::unpack_archive(zip, folder / "out"), detail);
  report("unpack tar", download::unpack_archive(tar, folder / "out"), detail);
  report("word document", attachments::extract_docx_text("PK"),
         [](const attachments::AttachmentError& error) { return error.message; });
  return 0;
}
