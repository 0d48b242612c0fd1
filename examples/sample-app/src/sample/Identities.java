package sample;

import java.util.LinkedHashMap;
import java.util.Map;
import zun.client.cli.messages.Messages.CLIRequest;
import zun.client.cli.messages.Messages.CLIResponse;

/** A tiny identity store that gives each request of the client an answer. */
final class Identities {
    static final int UNKNOWN_LOGIN_ID = 3;
    static final int UNSUPPORTED_REQUEST = 4;

    private final Map<String, String> names = new LinkedHashMap<>();
    private String active = "alice";
    private boolean sessionValid = true;

    Identities() {
        names.put("alice", "Alice Example");
        names.put("bob", "Bob Example");
    }

    CLIResponse handle(CLIRequest request) {
        switch (request.getType()) {
            case REQUEST_TYPE_LEGACY_STATUS:
                return ok("running; active identity " + active + "; session " + (sessionValid ? "valid" : "invalidated"));
            case REQUEST_TYPE_LEGACY_GET_IDENTITY: {
                String id = request.getLoginId();
                return names.containsKey(id) ? ok(id + ": " + names.get(id)) : unknown(id);
            }
            case REQUEST_TYPE_LEGACY_GET_IDENTITIES:
                return ok(String.join("\n", names.keySet()));
            case REQUEST_TYPE_LEGACY_GET_ACTIVE_IDENTITY:
                return ok(active);
            case REQUEST_TYPE_LEGACY_SET_ACTIVE_IDENTITY: {
                String id = request.getLoginId();
                if (!names.containsKey(id)) return unknown(id);
                active = id;
                sessionValid = true;
                return ok("active identity " + id + (request.getAuthenticate() ? " (authenticated)" : ""));
            }
            case REQUEST_TYPE_LEGACY_INVALIDATE_SESSION:
                sessionValid = false;
                return ok("session of " + active + " invalidated");
            default:
                return CLIResponse.newBuilder()
                        .setResult(UNSUPPORTED_REQUEST)
                        .setErrorMessage("unsupported request type " + request.getTypeValue())
                        .build();
        }
    }

    private static CLIResponse ok(String payload) {
        return CLIResponse.newBuilder().setPayload(payload).build();
    }

    private static CLIResponse unknown(String id) {
        return CLIResponse.newBuilder()
                .setResult(UNKNOWN_LOGIN_ID)
                .setErrorMessage("no identity with login id \"" + id + "\"")
                .build();
    }
}
