// What kerbauth.dll exports: classes marked KERBAUTH_API and the factories.
// Everything else in the library stays inside it.
#pragma once

#define KERBAUTH_API __attribute__((visibility("default")))
