/* The floor for one legacy-status exchange: only the system calls that
 * zun-client-cli must make (socket, connect, one write of the request frame,
 * one read of the reply), with nothing decoded and nothing printed. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(void) {
  const char* home = getenv("HOME");
  struct sockaddr_un address;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (home == NULL ||
      snprintf(address.sun_path, sizeof address.sun_path, "%s/.ZUN/Client/zun-client-cli.sock",
               home) >= (int)sizeof address.sun_path) {
    return 1;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0 || connect(fd, (struct sockaddr*)&address, sizeof address) < 0) return 1;
  static const char request[1] = {0};
  if (write(fd, request, sizeof request) != 1) return 1;
  static char reply[65536];
  if (read(fd, reply, sizeof reply) <= 0) return 1;
  close(fd);
  return 0;
}
