package kalmira;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;

/**
 * Stands in for the real Java launcher inside the appended archive. It says who it is, and when
 * KALMIRA_LAUNCHER_PROBE names a file it records there how it was started, one "key=value" a line.
 */
public final class StandInLauncher {
    private StandInLauncher() {}

    public static void main(String[] args) throws IOException {
        System.out.println("Kalmira stand-in launcher running on Java " + System.getProperty("java.version"));

        String probe = System.getenv("KALMIRA_LAUNCHER_PROBE");
        if (probe == null || probe.isEmpty()) {
            return;
        }
        List<String> lines = new ArrayList<>();
        lines.add("args=" + String.join(" ", args));
        lines.add("launcher.noJavaCheck=" + System.getProperty("launcher.noJavaCheck"));
        lines.add("archive=" + System.getProperty("java.class.path"));
        lines.add("java.home=" + System.getProperty("java.home"));
        lines.add("__GL_THREADED_OPTIMIZATIONS=" + System.getenv("__GL_THREADED_OPTIMIZATIONS"));
        lines.add("__NV_DISABLE_EXPLICIT_SYNC=" + System.getenv("__NV_DISABLE_EXPLICIT_SYNC"));
        Path target = Paths.get(probe);
        Path partial = Paths.get(probe + ".partial");
        Files.write(partial, lines, StandardCharsets.UTF_8);
        // Appears whole or not at all, so a test that polls for it never reads half of it.
        Files.move(partial, target, java.nio.file.StandardCopyOption.ATOMIC_MOVE);
    }
}
