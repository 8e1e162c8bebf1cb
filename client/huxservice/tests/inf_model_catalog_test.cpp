// The INF model catalogue over the SetupAPI stand-in: signatures, strict
// selection, languages, platform decorations and the search of a package
// folder.
#include <gtest/gtest.h>
#include <platform/system_settings.h>

#include <string>

#include "client/huxservice/inf_model_catalog.h"
#include "client/huxservice/temporary_file.h"

namespace {

std::u16string write(const std::u16string& path, const std::string& text) {
  // CreateDirectoryW makes one level at a time, and its failure on an existing folder is ignored.
  // A path two levels below C:\drivers therefore needs its middle folder made by an earlier call.
  const std::u16string folder = path.substr(0, path.find_last_of(u'\\'));
  CreateDirectoryW(u"C:\\drivers", nullptr);
  CreateDirectoryW(folder.c_str(), nullptr);
  EXPECT_TRUE(writeWholeFile(path, reinterpret_cast<const BYTE*>(text.data()), text.size()));
  return path;
}

std::string inf(const std::string& version, const std::string& body) {
  // The body continues the [Manufacturer] section, so it has to begin with manufacturer entries;
  // an empty body leaves that section empty.
  return "[Version]\r\n" + version + "\r\n[Manufacturer]\r\n" + body;
}

const std::string kSigned = "Signature=\"$Windows NT$\"\r\nClass=Printer";

// Call this before loadInf where decorated sections matter, since the version and architecture
// decide which of them apply.
void onWindows(const char* version, const char* architecture) {
  platform::setSystemSetting("version", version);
  platform::setSystemSetting("architecture", architecture);
}

std::vector<std::u16string> modelsOf(const InfModelCatalog& catalogue) {
  std::vector<std::u16string> models;
  std::u16string manufacturer, model;
  // getModel returns false for the first index past the end, which ends the loop. The models keep
  // the catalogue's order, so the tests can compare whole lists.
  for (size_t i = 0; catalogue.getModel(i, manufacturer, model); ++i) models.push_back(model);
  return models;
}

TEST(InfModelCatalog, TheSignatureAndTheManufacturerSectionDecideWhetherAnInfIsRead) {
  const auto models = "Maker = Models\r\n[Models]\r\n\"Laser 1\" = Install1\r\n";
  InfModelCatalog catalogue;
  EXPECT_EQ(catalogue.loadInf(write(u"C:\\drivers\\a\\caps.inf", inf("Signature=$CHICAGO$", models)), false, false),
            kInfRead);
  // Case is ignored but the whole name must match: "LASER 1" is found, the shorter "Laser" is not.
  EXPECT_TRUE(catalogue.hasModel(u"LASER 1"));
  EXPECT_FALSE(catalogue.hasModel(u"Laser"));
  EXPECT_EQ(catalogue.loadInf(write(u"C:\\drivers\\a\\w95.inf", inf("Signature=$Windows 95$", models)), false, false),
            kInfWrongSignature);
  EXPECT_EQ(catalogue.loadInf(u"C:\\drivers\\a\\missing.inf", false, false), kInfCannotOpen);
  EXPECT_EQ(catalogue.loadInf(write(u"C:\\drivers\\a\\empty.inf", inf(kSigned, "")), false, false), kInfNoModels);
  // The three failed loads neither added a model nor removed the one read first. Index 1 is
  // therefore just past the end.
  EXPECT_EQ(catalogue.modelCount(), 1u);
  std::u16string manufacturer, model;
  EXPECT_FALSE(catalogue.getModel(1, manufacturer, model));
}

TEST(InfModelCatalog, StrictSelectionKeepsPrinterClassAndModelsNotExcluded) {
  onWindows("10.0.19045", "x64");
  // One model for each outcome: HW_PLAIN is not excluded, HW_PNP is excluded everywhere, and
  // HW_AMD only by the ntamd64 line, which counts because the system was set to x64 above.
  const std::string body =
      "Maker = Models\r\n[Models]\r\nPlain = I1, HW_PLAIN\r\nPnp = I2, HW_PNP\r\nAmd = I3, HW_AMD\r\n"
      "[ControlFlags]\r\nExcludeFromSelect = HW_PNP\r\nExcludeFromSelect.ntamd64 = HW_AMD\r\n";
  const auto path = write(u"C:\\drivers\\b\\printer.inf", inf(kSigned, body));
  InfModelCatalog strict, loose;
  ASSERT_EQ(strict.loadInf(path, true, false), kInfRead);
  EXPECT_EQ(modelsOf(strict), std::vector<std::u16string>{u"Plain"});
  ASSERT_EQ(loose.loadInf(path, false, false), kInfRead);
  EXPECT_EQ(modelsOf(loose), (std::vector<std::u16string>{u"Plain", u"Pnp", u"Amd"}));

  const auto image = write(u"C:\\drivers\\b\\image.inf", inf("Signature=$Windows NT$\r\nClass=Image", body));
  InfModelCatalog imageStrict, imageLoose;
  // The wrong class is not an error under strict selection: the file counts as read but gives no
  // models. The same body without strictness gives all 3.
  EXPECT_EQ(imageStrict.loadInf(image, true, false), kInfRead);
  EXPECT_EQ(imageStrict.modelCount(), 0u);
  EXPECT_EQ(imageLoose.loadInf(image, false, false), kInfRead);
  EXPECT_EQ(imageLoose.modelCount(), 3u);
  // A lone "*" excludes every hardware ID, so even a file of the right class is read without
  // giving a model.
  const auto everything = write(u"C:\\drivers\\b\\star.inf",
                                inf(kSigned, "Maker = Models\r\n[Models]\r\nA = I1, HW\r\n[ControlFlags]\r\n"
                                             "ExcludeFromSelect = *\r\n"));
  InfModelCatalog starred;
  EXPECT_EQ(starred.loadInf(everything, true, false), kInfRead);
  EXPECT_EQ(starred.modelCount(), 0u);
}

TEST(InfModelCatalog, AnInfIsReadInEachLanguageItHasStringsFor) {
  const std::string body =
      "%Maker% = Models\r\n[Models]\r\n%Laser% = Install\r\n[Strings]\r\nMaker=Example\r\nLaser=\"Laser 5\"\r\n"
      "[Strings.0C0A]\r\nMaker=Ejemplo\r\nLaser=\"Impresora 5\"\r\n";
  const std::string bytes = inf(kSigned, body);
  // The section with a language suffix comes first, and the plain [Strings] section is counted
  // last as 0x409.
  EXPECT_EQ(infStringLanguages(std::vector<BYTE>(bytes.begin(), bytes.end())), (std::vector<LANGID>{0x0c0a, 0x409}));
  const std::string withEnglish = bytes + "[strings.0409]\r\nLaser=\"Laser 5\"\r\n";
  // An explicit 0409 section does not replace the entry for the plain one, so 0x409 appears twice.
  // The lower-case section name is recognised as well.
  EXPECT_EQ(infStringLanguages(std::vector<BYTE>(withEnglish.begin(), withEnglish.end())),
            (std::vector<LANGID>{0x0c0a, 0x409, 0x409}));

  const LCID before = GetThreadLocale();
  InfModelCatalog catalogue;
  ASSERT_EQ(catalogue.loadInf(write(u"C:\\drivers\\c\\lang.inf", bytes), false, false), kInfRead);
  // The one model line is read once for each language, in the order of infStringLanguages, so
  // index 0 holds the Spanish names.
  EXPECT_EQ(modelsOf(catalogue), (std::vector<std::u16string>{u"Impresora 5", u"Laser 5"}));
  std::u16string manufacturer, model;
  ASSERT_TRUE(catalogue.getModel(0, manufacturer, model));
  EXPECT_EQ(manufacturer, u"Ejemplo");
  // Reading in several languages must leave the thread's locale as the caller had it.
  EXPECT_EQ(GetThreadLocale(), before);
}

TEST(InfModelCatalog, ThePlatformSectionIsTheBestDecoratedOne) {
  const std::string body =
      "Maker = Models, NTx86, NTamd64\r\n[Models]\r\nPlain = I\r\n[Models.NTx86]\r\nX86 = I\r\n"
      "[Models.NTamd64]\r\nAmd = I\r\n";
  const auto path = write(u"C:\\drivers\\d\\printer.inf", inf(kSigned, body));
  // The same file is read for each case. With platformSection only the section fitting the
  // architecture is used; without it the plain section and both decorated ones are read, in the
  // order the manufacturer line gives them.
  struct Case {
    const char* version;
    const char* architecture;
    bool platformSection;
    std::vector<std::u16string> models;
  } cases[] = {
      {"6.1.7601", "x86", true, {u"X86"}},
      {"6.1.7601", "x86", false, {u"Plain", u"X86", u"Amd"}},
      // "NTamd64" is taken for "NTAMD64", as section names compare.
      {"10.0.19045", "x64", true, {u"Amd"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + c.architecture);
    onWindows(c.version, c.architecture);
    InfModelCatalog catalogue;
    ASSERT_EQ(catalogue.loadInf(path, false, c.platformSection), kInfRead);
    EXPECT_EQ(modelsOf(catalogue), c.models);
  }
}

TEST(InfModelCatalog, APackageFolderIsSearchedIntoItsSubFolders) {
  // Has to be written before the next file, because this call makes the pkg folder in which sub is
  // then created. It also gives the search a file without M2 to pass over.
  write(u"C:\\drivers\\pkg\\other.inf", inf(kSigned, "Maker = Models\r\n[Models]\r\nM1 = I\r\n"));
  const auto wanted = write(u"C:\\drivers\\pkg\\sub\\m2.inf", inf(kSigned, "Maker = Models\r\n[Models]\r\nM2 = I\r\n"));
  InfModelCatalog catalogue;
  EXPECT_EQ(catalogue.findInfForModel(u"M2", u"C:\\drivers\\pkg", false, true), wanted);
  // Unlike hasModel, this search respects case, so "m2" does not find M2. An empty path means that
  // no file matched.
  EXPECT_EQ(catalogue.findInfForModel(u"m2", u"C:\\drivers\\pkg\\", false, true), u"");  // exactly so named
  EXPECT_EQ(catalogue.findInfForModel(u"M3", u"C:\\drivers\\pkg", false, true), u"");
}

}  // namespace
