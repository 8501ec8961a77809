#include "platform/linux/pocketsphinx/cepstral_mean_memory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "support/output_capture.h"
#include "support/temp_files.h"

namespace tellwyn {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

const std::string kModel = "/usr/share/pocketsphinx/model/en-us/en-us";
constexpr std::size_t kWidth = 13;

// A mean of speech whose values need every digit a float has.
std::vector<float> speechMean(float c0) {
  std::vector<float> mean = {c0,         -3.1415927f, 0.1f,          1e-7f,     -987.6543f,
                             1.0000001f, 0.33333334f, -0.007812501f, 12.34567f, 2.7182817f,
                             -0.5f,      1e-40f,      999.99994f};
  return mean;
}

void writeText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

std::string meanFile(const std::string& source, const Json& mean,
                     const std::string& format = "tellwyn cepstral mean 1",
                     const std::string& model = kModel) {
  return Json{{"format", format}, {"source", source}, {"model", model}, {"mean", mean}}.dump();
}

// The debug line's end, naming the source and the file.
std::string where(const CepstralMeanMemory& memory) {
  return " source=\"" + memory.source() + "\" path=\"" + memory.file().string() + "\"";
}

// Catches values that lose precision on the way through the file (a float
// written with too few digits), a second remember that does not replace the
// first, a temporary file left behind, a file in the wrong place or of the
// wrong layout, and directories made open to others.
TEST(CepstralMeanMemoryTest, RememberedMeanIsRecalledExactlyAndReplaced) {
  testing::TempDir home;
  const std::string source = "alsa_input.usb-mic";
  const CepstralMeanMemory memory(home.path(), kModel, source);
  const fs::path dir = home.path() / "tellwyn" / "cepstral-mean";
  EXPECT_EQ(memory.file(), dir / "alsa_input.usb-mic.json");

  testing::OutputCapture output;
  const auto first = speechMean(52.25f);
  EXPECT_TRUE(memory.remember(first));
  EXPECT_EQ(memory.recall(kWidth), first);

  auto second = speechMean(47.123455f);
  second[5] = -0.1f;
  EXPECT_TRUE(memory.remember(second));
  EXPECT_EQ(memory.recall(kWidth), second);
  // The next run, another instance, finds it too.
  EXPECT_EQ(CepstralMeanMemory(home.path(), kModel, source).recall(kWidth), second);

  EXPECT_EQ(output.stderrText(), "");
  EXPECT_EQ(output.stdoutText(), "");
  EXPECT_EQ(testing::directoryEntries(dir), std::vector<std::string>{"alsa_input.usb-mic.json"});
  for (const auto& made : {home.path() / "tellwyn", dir}) {
    EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_all) << made;
  }
  const Json saved = Json::parse(testing::readFile(memory.file()));
  EXPECT_EQ(saved["format"], "tellwyn cepstral mean 1");
  EXPECT_EQ(saved["source"], source);
  EXPECT_EQ(saved["model"], kModel);
  EXPECT_EQ(saved["mean"].size(), kWidth);
}

// Catches a file that is used although it is missing, unreadable, corrupt,
// foreign or implausible (or that throws instead), a reason worded as another
// one, a reason that is not on one debug line, and bounds that are off by one.
TEST(CepstralMeanMemoryTest, UnusableFilesAreIgnoredWithADebugLine) {
  const std::string source = "alsa_input.mic";
  const auto text = [](std::string content) {
    return [content](const CepstralMeanMemory& memory) { writeText(memory.file(), content); };
  };
  const auto withC0 = [&](double c0) {
    Json mean = speechMean(50);
    mean[0] = c0;
    return text(meanFile(source, mean));
  };
  const auto withValue = [&](const Json& value) {
    Json mean = speechMean(50);
    mean[7] = value;
    return text(meanFile(source, mean));
  };
  const std::string good = meanFile(source, speechMean(50));
  const struct {
    const char* what;
    std::function<void(const CepstralMeanMemory&)> make;
    const char* reason;
  } cases[] = {
      {"missing", [](const CepstralMeanMemory&) {}, "no saved cepstral mean: no file"},
      {"a directory",
       [](const CepstralMeanMemory& memory) { fs::create_directories(memory.file()); },
       "saved cepstral mean ignored: not readable"},
      {"not JSON", text("c0=52"), "saved cepstral mean ignored: corrupt"},
      {"truncated", text(good.substr(0, good.size() / 2)), "saved cepstral mean ignored: corrupt"},
      {"an array", text(Json(speechMean(50)).dump()), "saved cepstral mean ignored: corrupt"},
      {"too big", text(good + std::string(70000, ' ')), "saved cepstral mean ignored: corrupt"},
      {"mean a string", text(meanFile(source, "52.25")), "saved cepstral mean ignored: corrupt"},
      {"a value a string", withValue("0.5"), "saved cepstral mean ignored: corrupt"},
      {"another format", text(meanFile(source, speechMean(50), "tellwyn cepstral mean 2")),
       "saved cepstral mean ignored: foreign (another format)"},
      {"another source",
       [](const CepstralMeanMemory& memory) {
         const CepstralMeanMemory other(memory.file().parent_path().parent_path().parent_path(),
                                        kModel, "bluez_source.00_11");
         other.remember(speechMean(50));
         fs::copy_file(other.file(), memory.file());
       },
       "saved cepstral mean ignored: foreign (another source)"},
      {"another model",
       text(meanFile(source, speechMean(50), "tellwyn cepstral mean 1", "/models/fr/fr")),
       "saved cepstral mean ignored: foreign (another model)"},
      {"fewer values", text(meanFile(source, Json(std::vector<float>(kWidth - 1, 50.0f)))),
       "saved cepstral mean ignored: foreign (another width"},
      {"more values", text(meanFile(source, Json(std::vector<float>(kWidth + 1, 50.0f)))),
       "saved cepstral mean ignored: foreign (another width"},
      {"a value out of range", withValue(1e9), "saved cepstral mean ignored: implausible values"},
      {"a value beyond a float", withValue(1e300),
       "saved cepstral mean ignored: implausible values"},
      {"a value at the bound", withValue(-1000), "saved cepstral mean ignored: implausible values"},
      {"c0 of digital zero", withC0(1), "saved cepstral mean ignored: implausible values"},
      {"c0 just under 10", withC0(9.999), "saved cepstral mean ignored: implausible values"},
      {"c0 just over 100", withC0(100.001), "saved cepstral mean ignored: implausible values"},
  };
  for (const auto& c : cases) {
    testing::TempDir home;
    const CepstralMeanMemory memory(home.path(), kModel, source);
    c.make(memory);
    testing::OutputCapture output;
    EXPECT_EQ(memory.recall(kWidth), std::nullopt) << c.what;
    const auto lines = output.stderrLines();
    ASSERT_EQ(lines.size(), 1u) << c.what << ": " << output.stderrText();
    EXPECT_TRUE(lines[0].starts_with(std::string("debug: ") + c.reason))
        << c.what << ": " << lines[0];
    EXPECT_TRUE(lines[0].ends_with(where(memory))) << c.what << ": " << lines[0];
    EXPECT_EQ(output.stdoutText(), "") << c.what;
  }

  // The bounds themselves are values speech may have.
  for (const double c0 : {10.0, 100.0}) {
    testing::TempDir home;
    const CepstralMeanMemory memory(home.path(), kModel, source);
    Json mean = speechMean(50);
    mean[0] = c0;
    mean[1] = -999.9;
    writeText(memory.file(), meanFile(source, mean));
    const auto recalled = memory.recall(kWidth);
    ASSERT_TRUE(recalled) << c0;
    EXPECT_EQ((*recalled)[0], static_cast<float>(c0));
  }
}

// Catches sources that share a file (one run then reads another's mean or
// overwrites it), a name that escapes the directory or hides the file, a
// name too long for the file system, and a cut name that loses what tells
// two long names apart.
TEST(CepstralMeanMemoryTest, EverySourceKeepsItsOwnFileInTheDirectory) {
  testing::TempDir home;
  const fs::path dir = home.path() / "tellwyn" / "cepstral-mean";
  const std::vector<std::string> sources = {
      "alsa_input.pci-0000_00_1f.3.analog-stereo",
      "bluez_source.00_11:22/x",
      "bluez_source.00_11:22_x",
      "USB mic",
      ".hidden",
      "..",
      ".",
      "../../../escaped",
      "/absolute",
      "Mikrofon \xC3\xBC",
      std::string(300, 'x'),
      std::string(299, 'x') + "y",
      std::string(300, '/'),
  };
  std::vector<CepstralMeanMemory> memories;
  for (const auto& source : sources) memories.emplace_back(home.path(), kModel, source);

  testing::OutputCapture output;
  for (std::size_t i = 0; i < memories.size(); ++i) {
    memories[i].remember(speechMean(20.0f + static_cast<float>(i)));
  }
  // A second round, in the other order, replaces each one's own.
  for (std::size_t i = memories.size(); i-- > 0;) {
    memories[i].remember(speechMean(60.0f + static_cast<float>(i)));
  }
  std::set<std::string> names;
  for (std::size_t i = 0; i < memories.size(); ++i) {
    const auto& memory = memories[i];
    EXPECT_EQ(memory.recall(kWidth), speechMean(60.0f + static_cast<float>(i))) << memory.source();
    EXPECT_EQ(memory.file().parent_path(), dir) << memory.source();
    const std::string name = memory.file().filename();
    EXPECT_FALSE(name.starts_with(".")) << memory.source();
    EXPECT_LE(name.size(), 255u - 20u) << memory.source();  // room for the temporary's suffix
    names.insert(name);
  }
  EXPECT_EQ(output.stderrText(), "");
  EXPECT_EQ(names.size(), sources.size());
  EXPECT_EQ(testing::directoryEntries(dir), std::vector<std::string>(names.begin(), names.end()));

  EXPECT_EQ(memories[1].file().filename(), "bluez_source.00_11%3A22%2Fx.json");
  EXPECT_EQ(memories[5].file().filename(), "%2E..json");
  EXPECT_EQ(memories[9].file().filename(), "Mikrofon%20%C3%BC.json");
  EXPECT_EQ(memories[10].file().filename(), std::string(180, 'x') + "-e78ddf9f1ba85555.json");
}

// Catches a failure that throws, is silent, or leaves a temporary file, and
// a source without a name that is kept in a file of no name.
TEST(CepstralMeanMemoryTest, FailuresToKeepAMeanCostADebugLine) {
  const struct {
    const char* what;
    std::function<fs::path(const fs::path& home)> stateHome;  // from a fresh directory
    std::string source;
    const char* rememberLine;
    const char* recallLine;
  } cases[] = {
      {"the state home is a file",
       [](const fs::path& home) {
         writeText(home / "state", "not a directory");
         return home / "state";
       },
       "alsa_input.mic",
       "debug: cepstral mean not saved: cannot make the directory (Not a directory)",
       "debug: no saved cepstral mean: no file"},
      {"the file is a directory",
       [](const fs::path& home) {
         fs::create_directories(home / "tellwyn" / "cepstral-mean" / "alsa_input.mic.json" / "x");
         return home;
       },
       "alsa_input.mic", "debug: cepstral mean not saved: cannot rename over the file",
       "debug: saved cepstral mean ignored: not readable"},
      {"a source name that is not UTF-8", [](const fs::path& home) { return home; }, "mic \xFF",
       "debug: cepstral mean not saved: ", "debug: no saved cepstral mean: no file"},
      {"no source name", [](const fs::path& home) { return home; }, "",
       "debug: cepstral mean not saved: no source name",
       "debug: no saved cepstral mean: no source name"},
  };
  for (const auto& c : cases) {
    testing::TempDir temp;
    const fs::path stateHome = c.stateHome(temp.path());
    const auto before = temp.entries();
    const CepstralMeanMemory memory(stateHome, kModel, c.source);
    testing::OutputCapture output;
    bool saved = true;
    EXPECT_NO_THROW(saved = memory.remember(speechMean(50))) << c.what;
    EXPECT_FALSE(saved) << c.what;
    EXPECT_EQ(memory.recall(kWidth), std::nullopt) << c.what;
    const auto lines = output.stderrLines();
    ASSERT_EQ(lines.size(), 2u) << c.what << ": " << output.stderrText();
    EXPECT_TRUE(lines[0].starts_with(c.rememberLine)) << c.what << ": " << lines[0];
    EXPECT_TRUE(lines[1].starts_with(c.recallLine)) << c.what << ": " << lines[1];
    EXPECT_EQ(output.stdoutText(), "") << c.what;
    EXPECT_EQ(temp.entries(), before) << c.what;
    if (!memory.file().empty() && fs::is_directory(memory.file().parent_path())) {
      EXPECT_EQ(testing::directoryEntries(memory.file().parent_path()),
                std::vector<std::string>{memory.file().filename()})
          << c.what;
    }
  }
}

// Catches a relative or empty $XDG_STATE_HOME taken as the state home (it
// would land in the working directory), and the fallback to $HOME missed.
TEST(CepstralMeanMemoryTest, StateHomeComesFromTheEnvironment) {
  const struct {
    std::map<std::string, std::string> env;
    std::optional<fs::path> expected;
  } cases[] = {
      {{{"XDG_STATE_HOME", "/xdg/state"}, {"HOME", "/home/u"}}, "/xdg/state"},
      {{{"XDG_STATE_HOME", "/xdg/state"}}, "/xdg/state"},
      {{{"XDG_STATE_HOME", "xdg/state"}, {"HOME", "/home/u"}}, "/home/u/.local/state"},
      {{{"XDG_STATE_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.local/state"},
      {{{"HOME", "/home/u"}}, "/home/u/.local/state"},
      {{{"XDG_STATE_HOME", "xdg/state"}, {"HOME", "home/u"}}, std::nullopt},
      {{{"HOME", ""}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto lookup = [&](const char* name) -> const char* {
      const auto found = c.env.find(name);
      return found == c.env.end() ? nullptr : found->second.c_str();
    };
    EXPECT_EQ(userStateHome(lookup), c.expected) << ::testing::PrintToString(c.env);
  }
}

}  // namespace
}  // namespace tellwyn
