// The reason phrase both shells send with a status: the desktop's ipc:// answers and the headless HTTP
// server.
#pragma once

namespace quorvel::assets {

// The standard phrase of the statuses the shells answer with; "OK" for any other success, "Internal Server
// Error" for any other failure. Never null.
const char* httpReasonPhrase(int status);

}  // namespace quorvel::assets
