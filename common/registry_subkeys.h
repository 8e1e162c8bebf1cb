// Walking the subkeys of one registry key, the way the configuration store
// scans its lists of queues, servers, models, packages and printers.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

// Calls visit with the name of each subkey of root\path, by index from 0,
// until visit returns false, enumeration reports no more items, or any other
// error. The key is opened for reading (64-bit view first) and closed before
// this returns. False when the key cannot be opened or asked for the length
// of its longest subkey name.
bool forEachSubkey(HKEY root, const std::u16string& path, const std::function<bool(const std::u16string& name)>& visit);

// Appends the names of all subkeys of root\path to names.
void appendSubkeyNames(HKEY root, const std::u16string& path, std::vector<std::u16string>& names);
