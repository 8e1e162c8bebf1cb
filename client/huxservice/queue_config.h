// The configuration step of a queue installation: the configuration blob
// that the server sent with a queue applied to the queue's printer, by the
// kind with which it came, with the preferences-only decision before it.
//
//   kind 0  the legacy hive form, applied here from a temporary file
//   kind 1  applied by velmoraconfig (a 64-bit process) from a temporary file
//   kind 2  a deprecated form: logged, not applied, not a failure
//   kind 3  applied here
//   above   an unknown form: logged, not applied, not a failure
//   below 0 nothing
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "client/huxservice/printer_config_file.h"

enum ConfigKind : int16_t {
  kConfigKindLegacy = 0,
  kConfigKindHelper = 1,
  kConfigKindDeprecated = 2,
  kConfigKindService = 3,
};

// The installation's result and status when the configuration failed.
inline constexpr int32_t kConfigStepFailedResult = 3;
inline constexpr int32_t kConfigStepFailedStatus = 2;

struct QueueConfiguration {
  std::u16string printerName;
  std::u16string model;
  std::u16string address;     // the queue's printer address; may be empty
  std::u16string configUuid;  // named in the log texts
  int16_t kind = -1;
  PrinterConfigBlob blob;
};

using ConfigStepLog = void (*)(const std::string& message);

// Preferences only, decided before the blob is applied: never unless the
// printer is on a Standard TCP/IP port with an address and no loopback;
// then by the machine key's ";"-separated lists, where a name matches an
// entry that its upper-cased form contains: configApplyPreferencesOnlyForQueueNames
// (true), ConfigApplyAllSettingsForQueueNames (false, winning over the
// first), else by model: ConfigApplyPreferencesOnlyForModels (true exactly
// for a match) or, without entries there, ConfigApplyAllSettingsForModels
// (false exactly for a match); with both model lists empty, false.
bool decideConfigPreferencesOnly(const QueueConfiguration& configuration, bool bidiPortLoopback);

// Applies the blob by its kind; false when the step failed (the
// installation then ends with kConfigStepFailedResult and
// kConfigStepFailedStatus). `installDir` is where velmoraconfig.exe is
// (ending with a separator).
bool applyQueueConfiguration(const QueueConfiguration& configuration, bool preferencesOnly,
                             const std::u16string& installDir, ConfigStepLog log);
