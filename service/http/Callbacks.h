// libmicrohttpd's callbacks: the front's state machine for each connection and request. `cls` is always
// the Front. They are called from libmicrohttpd's C frames, which an exception must not unwind: each one
// catches what it can throw (only std::bad_alloc) and fails the connection instead.
#pragma once

#include <microhttpd.h>

#include <cstdarg>
#include <cstddef>

namespace service {

// MHD_OPTION_NOTIFY_CONNECTION: a connection starts (into the table and the watcher's set) or closes.
void OnConnection(void* cls, MHD_Connection* connection, void** socketContext,
                  MHD_ConnectionNotificationCode code) noexcept;

// MHD_OPTION_URI_LOG_CALLBACK: a request line has arrived; its RequestState, or null when out of memory
// (OnAccess then drops the connection).
void* OnRequestLine(void* cls, const char* uri, MHD_Connection* connection) noexcept;

// The access handler: called when the headers are in, for each piece of the body, once the request is whole,
// and again after a suspended connection is resumed.
MHD_Result OnAccess(void* cls, MHD_Connection* connection, const char* url, const char* method,
                    const char* version, const char* uploadData, std::size_t* uploadDataSize,
                    void** requestContext) noexcept;

// MHD_OPTION_NOTIFY_COMPLETED: the request is done with (answered, or broken off): metrics, access log.
void OnCompleted(void* cls, MHD_Connection* connection, void** requestContext,
                 MHD_RequestTerminationCode termination) noexcept;

// MHD_OPTION_EXTERNAL_LOGGER: libmicrohttpd's messages on standard error, after the program's name. The
// format comes from libmicrohttpd; the attribute lets the compiler check the forwarding.
__attribute__((format(printf, 2, 0))) void LogLibraryMessage(void* cls, const char* format,
                                                             va_list arguments) noexcept;

}  // namespace service
