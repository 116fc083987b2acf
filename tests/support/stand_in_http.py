"""What the loopback stand-in servers share: a threading HTTP server that takes a client going
away mid-answer in its stride, and the loop that prints the chosen port first and then serves."""

import sys
from http.server import ThreadingHTTPServer


class QuietServer(ThreadingHTTPServer):
    daemon_threads = True
    # A client that goes away mid-answer (an aborted request, a cancelled download) is normal here.
    quiet_errors = (ConnectionError, TimeoutError)

    def handle_error(self, request, client_address):
        if isinstance(sys.exc_info()[1], self.quiet_errors):
            return
        super().handle_error(request, client_address)


def serve(server):
    """Prints the port (the first line the tests read), then serves until interrupted."""
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever(poll_interval=0.05)
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
