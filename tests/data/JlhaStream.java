import java.io.*;
import java.util.Properties;
import jp.gr.java_conf.dangan.util.lha.CompressMethod;
import jp.gr.java_conf.dangan.util.lha.LhaProperty;

// Writes the raw compressed stream of a file in one of jlha's methods, or
// decodes one: java JlhaStream encode -lh3- in out | decode -lh3- in size out
public class JlhaStream {
    public static void main(String[] a) throws Exception {
        Properties p = LhaProperty.getProperties();
        if (a[0].equals("encode")) {
            byte[] data = java.nio.file.Files.readAllBytes(new File(a[2]).toPath());
            ByteArrayOutputStream bytes = new ByteArrayOutputStream();
            OutputStream out = CompressMethod.connectEncoder(bytes, a[1], p);
            out.write(data);
            out.close();
            java.nio.file.Files.write(new File(a[3]).toPath(), bytes.toByteArray());
        } else {
            byte[] data = java.nio.file.Files.readAllBytes(new File(a[2]).toPath());
            long size = Long.parseLong(a[3]);
            int rounds = a.length > 5 ? Integer.parseInt(a[5]) : 1;
            byte[] buf = new byte[65536];
            long best = Long.MAX_VALUE;
            for (int r = 0; r < rounds; ++r) {
                long t0 = System.nanoTime();
                InputStream in = CompressMethod.connectDecoder(new ByteArrayInputStream(data), a[1], p, size);
                OutputStream out = a[4].equals("-") ? null : new FileOutputStream(a[4]);
                long total = 0;
                for (int n; (n = in.read(buf)) > 0;) { if (out != null) out.write(buf, 0, n); total += n; }
                if (out != null) out.close();
                long t = System.nanoTime() - t0;
                if (t < best) best = t;
                if (total != size) System.err.println("decoded " + total);
            }
            System.out.println("best ns " + best);
        }
    }
}
