// Writes the machine's locale settings file and sets LANG for one test,
// putting both back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <platform/machine_root.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

class LocaleSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string because unsetenv may invalidate what getenv returned. The optional
    // stays empty when LANG was unset, which differs from LANG set to an empty string.
    if (const char* lang = std::getenv("LANG")) savedLang_ = lang;
    unsetenv("LANG");
  }
  void TearDown() override {
    // Removing a file that does not exist is no error, so tests without settings pass here.
    std::filesystem::remove(settingsFile());
    if (savedLang_) setenv("LANG", savedLang_->c_str(), 1);
    else unsetenv("LANG");
  }

  static std::filesystem::path settingsFile() { return platform::stateFolder("system") / "locale"; }
  // The temporary stream truncates the old text and closes at the semicolon, before the next
  // locale call.
  static void writeSettings(const std::string& text) { std::ofstream(settingsFile()) << text; }
  static void setLang(const char* value) { setenv("LANG", value, 1); }

 private:
  std::optional<std::string> savedLang_;
};
