package sample;

import java.io.BufferedOutputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.io.PrintStream;
import java.net.StandardProtocolFamily;
import java.net.UnixDomainSocketAddress;
import java.nio.channels.Channels;
import java.nio.channels.ServerSocketChannel;
import java.nio.channels.SocketChannel;
import java.nio.file.Files;
import java.nio.file.Path;
import zun.client.cli.messages.Messages.CLIRequest;
import zun.client.cli.messages.Messages.CLIResponse;

/** Serves the command-line client: one request and one reply per connection. */
final class Server {
    private final Path socket;
    private final PrintStream log;
    private final Identities identities = new Identities();

    Server(Path socket, PrintStream log) {
        this.socket = socket;
        this.log = log;
    }

    /** Answers until limit requests were served; a negative limit never ends. */
    void serve(long limit) throws IOException {
        Files.createDirectories(socket.getParent());
        // A socket file left by an earlier run would make the bind fail.
        Files.deleteIfExists(socket);
        Runtime.getRuntime().addShutdownHook(new Thread(this::removeSocket));
        try (ServerSocketChannel server = ServerSocketChannel.open(StandardProtocolFamily.UNIX)) {
            server.bind(UnixDomainSocketAddress.of(socket));
            log.println("serving=" + socket);
            log.flush();
            for (long served = 0; limit < 0 || served < limit; served++) {
                try (SocketChannel connection = server.accept()) {
                    answer(connection);
                } catch (IOException e) {
                    // One broken connection must not end the service.
                    log.println("connection.error=" + e);
                    log.flush();
                }
            }
        } finally {
            removeSocket();
        }
    }

    private void answer(SocketChannel connection) throws IOException {
        CLIRequest request = CLIRequest.parseDelimitedFrom(Channels.newInputStream(connection));
        if (request == null) throw new IOException("connection closed before a request");
        CLIResponse response = identities.handle(request);
        log.println("request=" + describe(request) + " -> result " + response.getResult());
        log.flush();
        OutputStream out = new BufferedOutputStream(Channels.newOutputStream(connection), 65536);
        response.writeDelimitedTo(out);
        out.flush();
    }

    private static String describe(CLIRequest request) {
        StringBuilder text = new StringBuilder(String.valueOf(request.getType()));
        if (request.hasLoginId()) text.append(" login_id=").append(request.getLoginId());
        if (request.hasAuthenticate()) text.append(" authenticate=").append(request.getAuthenticate());
        return text.toString();
    }

    private void removeSocket() {
        try {
            Files.deleteIfExists(socket);
        } catch (IOException e) {
            // Leaving it behind only costs the next run a delete.
        }
    }
}
