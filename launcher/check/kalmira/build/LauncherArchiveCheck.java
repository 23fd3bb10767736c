package kalmira.build;

import java.io.IOException;
import java.io.InputStream;
import java.io.RandomAccessFile;
import java.util.ArrayList;
import java.util.Enumeration;
import java.util.List;
import java.util.jar.Attributes;
import java.util.jar.JarFile;
import java.util.jar.Manifest;
import java.util.zip.CRC32;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;

/**
 * Build-time checks of the launcher archive, with the JDK's own ZIP reader, the one that
 * `java -jar` uses:
 *
 * <pre>
 *   check  ARCHIVE           the archive is a ZIP with a manifest that names a Main-Class
 *   append ARCHIVE PROGRAM   the same, and PROGRAM (native image + ARCHIVE) opens as that archive
 * </pre>
 *
 * Every refusal is one line on standard error naming the file, and exit status 1.
 */
public final class LauncherArchiveCheck {
    private LauncherArchiveCheck() {}

    /** A refusal: its text is the whole report. */
    private static final class Refused extends Exception {
        Refused(String message) {
            super(message, null, false, false);
        }
    }

    public static void main(String[] args) {
        try {
            if (args.length == 2 && args[0].equals("check")) {
                checkArchive(args[1]);
            } else if (args.length == 3 && args[0].equals("append")) {
                checkArchive(args[1]);
                checkProgram(args[2], args[1]);
            } else {
                throw new Refused("usage: LauncherArchiveCheck check ARCHIVE | append ARCHIVE PROGRAM");
            }
        } catch (Refused refused) {
            System.err.println(refused.getMessage());
            System.exit(1);
        }
    }

    // The end-of-central-directory record: its signature within the last 22 + 65535 bytes (the
    // record and the longest comment it may carry).
    private static boolean hasEndRecord(String path) throws IOException {
        try (RandomAccessFile file = new RandomAccessFile(path, "r")) {
            long length = file.length();
            int tail = (int) Math.min(length, 22 + 0xFFFF);
            byte[] bytes = new byte[tail];
            file.seek(length - tail);
            file.readFully(bytes);
            for (int i = tail - 22; i >= 0; --i) {
                if (bytes[i] == 'P' && bytes[i + 1] == 'K' && bytes[i + 2] == 5 && bytes[i + 3] == 6) {
                    return true;
                }
            }
            return false;
        }
    }

    private static void checkArchive(String path) throws Refused {
        String name = "Launcher archive " + path;
        try {
            if (!hasEndRecord(path)) {
                throw new Refused(name + " is not a ZIP archive: it has no end-of-central-directory record");
            }
        } catch (IOException e) {
            throw new Refused(name + " cannot be read: " + e.getMessage());
        }
        try (JarFile jar = new JarFile(path, false)) {
            Manifest manifest = jar.getManifest();
            if (manifest == null) {
                throw new Refused(name + " has no META-INF/MANIFEST.MF, so java -jar cannot start it");
            }
            String mainClass = manifest.getMainAttributes().getValue(Attributes.Name.MAIN_CLASS);
            if (mainClass == null || mainClass.isBlank()) {
                throw new Refused(name + " has a META-INF/MANIFEST.MF without Main-Class, so java -jar cannot start it");
            }
        } catch (IOException e) {
            throw new Refused(name + " is not a readable ZIP archive: " + e.getMessage());
        }
    }

    private static final class Entry {
        final String name;
        final long crc;
        final long size;

        Entry(ZipEntry entry) {
            name = entry.getName();
            crc = entry.getCrc();
            size = entry.getSize();
        }

        boolean sameAs(Entry other) {
            return name.equals(other.name) && crc == other.crc && size == other.size;
        }
    }

    private static List<Entry> entries(ZipFile zip) {
        List<Entry> list = new ArrayList<>();
        for (Enumeration<? extends ZipEntry> e = zip.entries(); e.hasMoreElements();) {
            list.add(new Entry(e.nextElement()));
        }
        return list;
    }

    // Opens PROGRAM through its end record and reads every entry back: the same names, sizes and
    // checksums as in ARCHIVE, each one found at its place.
    private static void checkProgram(String program, String archive) throws Refused {
        String name = "Program " + program + " does not open as the launcher archive " + archive;
        List<Entry> expected;
        try (ZipFile zip = new ZipFile(archive)) {
            expected = entries(zip);
        } catch (IOException e) {
            throw new Refused("Launcher archive " + archive + " is not a readable ZIP archive: " + e.getMessage());
        }
        try (ZipFile zip = new ZipFile(program)) {
            List<Entry> found = entries(zip);
            if (found.size() != expected.size()) {
                throw new Refused(name + ": it lists " + found.size() + " entries instead of " + expected.size());
            }
            byte[] buffer = new byte[1 << 16];
            for (int i = 0; i < found.size(); ++i) {
                Entry entry = found.get(i);
                if (!entry.sameAs(expected.get(i))) {
                    throw new Refused(name + ": entry " + (i + 1) + " is " + entry.name + " instead of " + expected.get(i).name);
                }
                CRC32 crc = new CRC32();
                long size = 0;
                try (InputStream in = zip.getInputStream(zip.getEntry(entry.name))) {
                    for (int n; (n = in.read(buffer)) > 0;) {
                        crc.update(buffer, 0, n);
                        size += n;
                    }
                }
                if (size != entry.size || crc.getValue() != entry.crc) {
                    throw new Refused(name + ": entry " + entry.name + " reads back differently");
                }
            }
        } catch (IOException e) {
            throw new Refused(name + ": " + e.getMessage());
        }
    }
}
