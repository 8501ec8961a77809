/*
 * Helpers that run the tellwyn binary in an English locale, either to completion (runTellwyn) or
 * as a ChildProcess pointed at a PulseServer, and then read the stdout and stderr lines that child
 * has gathered so far. Output lines are recognized by exact JSON prefixes, so they match only
 * lines whose first key is "type".
 */
#include "support/tellwyn_process.h"

#include <stdlib.h>

#include <chrono>

namespace tellwyn::testing {

// rfind from position 0 can only match at 0, so this tests the prefix without scanning the rest of
// the text; an empty prefix always matches.
bool startsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}
bool isPartialLine(const std::string& line) { return startsWith(line, R"({"type":"partial",)"); }
bool isFinalLine(const std::string& line) { return startsWith(line, R"({"type":"final",)"); }
bool isErrorLine(const std::string& line) { return startsWith(line, R"({"type":"error",)"); }

bool isCaptureEndedLine(const std::string& line) {
  return startsWith(line, R"({"type":"error","code":"retryable",)") &&
         line.find(R"("message":"Audio capture ended)") != std::string::npos;
}

// Built in the same key order the prefix checks expect, so a test can compare it with a whole
// stdout line; `text` goes in as given.
std::string finalLine(const std::string& text) {
  return R"({"type":"final","text":")" + text + "\"}";
}

std::string describeOutput(ChildProcess& child) {
  std::string text = "stdout:\n";
  for (const auto& line : child.stdoutLines()) text += "  " + line + "\n";
  text += "stderr:\n";
  for (const auto& line : child.stderrLines()) text += "  " + line + "\n";
  return text;
}

bool onlyJsonAndDebugLines(ChildProcess& child) {
  for (const auto& line : child.stdoutLines()) {
    if (!startsWith(line, "{") && !startsWith(line, "[")) return false;
  }
  for (const auto& line : child.stderrLines()) {
    if (!startsWith(line, "debug: ")) return false;
  }
  return true;
}

std::map<std::string, std::optional<std::string>> inEnglish(
    std::map<std::string, std::optional<std::string>> environment) {
  environment["LANG"] = "en_US.UTF-8";
  environment["LC_ALL"] = std::nullopt;
  environment["LC_MESSAGES"] = std::nullopt;
  return environment;
}

RunResult runTellwyn(const std::vector<std::string>& arguments,
                     const std::map<std::string, std::optional<std::string>>& environment) {
  std::vector<std::string> command = {TELLWYN_BINARY};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return runProcess(command, inEnglish(environment));
}

std::unique_ptr<ChildProcess> startTellwyn(
    PulseServer& server, const std::string& source, const std::vector<std::string>& extra,
    const std::map<std::string, std::optional<std::string>>& environment) {
  std::vector<std::string> arguments = {"--device-id=" + source};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  return startTellwynOnDefault(server, arguments, environment);
}

std::unique_ptr<ChildProcess> startTellwynOnDefault(
    PulseServer& server, const std::vector<std::string>& extra,
    const std::map<std::string, std::optional<std::string>>& environment) {
  std::vector<std::string> arguments = {TELLWYN_BINARY};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  auto childEnvironment = inEnglish(server.clientEnvironment());
  // Inside the server's directory, which goes with the server.
  std::string state = (server.directory() / "tellwyn-state-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place; when it fails, XDG_STATE_HOME stays as the server's
  // environment has it, with no error.
  if (::mkdtemp(state.data()) != nullptr) childEnvironment["XDG_STATE_HOME"] = state;
  // Applied after the locale and the state directory, so the caller's entries override both.
  for (const auto& [name, value] : environment) childEnvironment[name] = value;
  return std::make_unique<ChildProcess>(arguments, childEnvironment);
}

bool waitForCaptureSetUp(ChildProcess& child) {
  // The optional from waitForStderrLine is empty when 30 s pass with no matching line, which gives
  // false.
  return child
      .waitForStderrLine(
          [](const std::string& line) { return startsWith(line, "debug: input format "); },
          std::chrono::seconds(30))
      .has_value();
}

std::string lineText(const std::string& line) {
  const std::string key = R"("text":")";
  const auto start = line.find(key);
  // The text is taken to run from after the key to two characters before the end, dropping the
  // closing quote and brace: {"type":"final","text":"go forward"} gives go forward. The size check
  // keeps substr from getting a negative length on a shorter line.
  if (start == std::string::npos || line.size() < start + key.size() + 2) return "";
  return line.substr(start + key.size(), line.size() - start - key.size() - 2);
}

std::vector<std::string> finalTexts(ChildProcess& child) {
  std::vector<std::string> texts;
  for (const auto& line : child.stdoutLines()) {
    if (isFinalLine(line)) texts.push_back(lineText(line));
  }
  return texts;
}

}  // namespace tellwyn::testing
