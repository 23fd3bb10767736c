// Status failures in the form the page shows them:
// "HTTP status client error (404 Not Found) for url (https://...)".
#pragma once

#include <string>
#include <string_view>

namespace kalmira {

// The standard reason phrase of a status code; "Unknown Status" for codes without one.
std::string_view reason_phrase(long status);

// True for 400 to 599, the statuses that fail a transfer.
constexpr bool is_error_status(long status) { return status >= 400 && status <= 599; }

// The failure text for an error status.
std::string status_failure(long status, std::string_view link);

}  // namespace kalmira
