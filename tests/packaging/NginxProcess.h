// A real nginx for the fleet tests: run as the current user in the foreground, with everything it writes
// (pid file, logs, temporary files, cache) in a folder of the test's, and the test's site configuration
// included in its http block.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace packagingtest {

// A value the shipped site configuration holds where a site sets its own (an instance, the listen line, the
// cache folder), and the test's value for it.
struct SiteValue {
  std::string shipped, filledIn;
};

// The shipped site configuration `text` (read from `file`) with the test's values in place of a site's. Each
// shipped value must stand in it exactly once, so that a change there cannot leave a site's value (port 80,
// /var/cache) in the test's copy unnoticed; throws std::runtime_error naming `file` otherwise.
std::string FillInSite(std::string text, const std::vector<SiteValue>& values, const std::string& file);

// The nginx program: nginx on PATH, else /usr/sbin/nginx; empty when there is none.
std::string FindNginx();

// A port on 127.0.0.1 that nobody listened on when asked (the kernel's choice for port 0). Another program
// may take it before the caller binds it: the caller must be ready to try again.
int FreeLoopbackPort();

class NginxProcess {
 public:
  // Starts `nginx` with a main configuration of its own in `folder` (an existing, empty folder, whose path
  // holds only letters, digits and "/._-", since it is written into nginx's configuration unquoted) that
  // includes `siteConfiguration` (text for the http block, which must listen on 127.0.0.1:`port`). Waits,
  // for at most 20 s, until nginx accepts connections on the port or ends. Check Started().
  NginxProcess(const std::string& nginx, const std::string& folder, const std::string& siteConfiguration, int port);
  // Stops nginx (SIGTERM, then SIGKILL for its whole process group after 10 s) and waits for it.
  ~NginxProcess();
  NginxProcess(const NginxProcess&) = delete;
  NginxProcess& operator=(const NginxProcess&) = delete;

  bool Started() const { return started_; }
  int Port() const { return port_; }
  std::string Url(const std::string& pathAndQuery) const;  // on 127.0.0.1
  // nginx's error log (from level info up) and its standard output and error, for failure messages.
  std::string Log() const;
  // The error log alone.
  std::string ErrorLog() const;
  // True when nginx ended because its port was taken meanwhile (see FreeLoopbackPort).
  bool PortWasTaken() const;

 private:
  std::string folder_;
  int port_ = 0;
  pid_t pid_ = -1;
  bool started_ = false;
};

}  // namespace packagingtest
