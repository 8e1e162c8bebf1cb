// A server's request for a billing code, handed to the billing dialog's
// thread.
#pragma once

#include <string>

namespace velmora::client {

struct BillingRequest {
  std::string reference;  // the job the code is for
  std::u16string caption;
  std::u16string body;
};

}  // namespace velmora::client
