// A machine hive whose file is damaged beyond reading, as a disk fault or a
// half-copied machine root leaves it: random bytes in place of the hive and
// no write-ahead log beside it. Done before any process of the machine root
// has opened the hive.
#pragma once

namespace testsupport {

void replaceMachineHiveWithGarbage();

}  // namespace testsupport
