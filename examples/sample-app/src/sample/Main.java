package sample;

import java.io.IOException;
import java.io.PrintStream;
import java.lang.management.ManagementFactory;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.TreeSet;

/**
 * A stand-in for the desktop application. It reports, one "key=value" line
 * each, what its launcher handed it, and with --serve it answers the
 * command-line client on its socket.
 *
 * Arguments of its own (every argument is reported, these are also acted on):
 *   --serve           serve $HOME/.ZUN/Client/zun-client-cli.sock
 *   --requests N      with --serve: stop after N requests (default: until killed)
 *   --exit-status N   end with status N
 */
public final class Main {
    private static final String SOCKET_PATH = "/.ZUN/Client/zun-client-cli.sock";

    public static void main(String[] args) throws IOException {
        PrintStream out = System.out;
        report(out, args);

        boolean serve = false;
        long requests = -1;
        int exitStatus = 0;
        for (int i = 0; i < args.length; i++) {
            switch (args[i]) {
                case "--serve" -> serve = true;
                case "--requests" -> requests = Long.parseLong(args[++i]);
                case "--exit-status" -> exitStatus = Integer.parseInt(args[++i]);
                default -> { }
            }
        }
        if (serve) new Server(home().resolve(SOCKET_PATH.substring(1)), out).serve(requests);
        out.flush();
        System.exit(exitStatus);
    }

    /** The client finds the socket under $HOME, which user.home does not follow. */
    private static Path home() {
        String home = System.getenv("HOME");
        return Paths.get(home != null && home.startsWith("/") ? home : System.getProperty("user.home"));
    }

    private static void report(PrintStream out, String[] args) {
        out.println("java.version=" + System.getProperty("java.version"));
        out.println("java.home=" + System.getProperty("java.home"));
        out.println("java.class.path=" + System.getProperty("java.class.path"));
        out.println("kvn.jreBundle=" + System.getProperty("kvn.jreBundle"));
        out.println("kvn.ownBundlePath=" + System.getProperty("kvn.ownBundlePath"));
        out.println("working.directory=" + Paths.get("").toAbsolutePath());
        out.println("LANG=" + System.getenv("LANG"));
        // Properties the configuration under test sets for itself.
        for (String name : new TreeSet<>(System.getProperties().stringPropertyNames())) {
            if (name.startsWith("sample.")) out.println("property " + name + "=" + System.getProperty(name));
        }
        for (String option : ManagementFactory.getRuntimeMXBean().getInputArguments()) {
            out.println("vm.option=" + option);
        }
        out.println("args.count=" + args.length);
        for (int i = 0; i < args.length; i++) out.println("arg." + i + "=" + args[i]);
        out.flush();
    }
}
