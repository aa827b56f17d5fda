// The C# bindings between real processes: the examples, the dialtrove tool, a publisher of every
// kind (this program itself, started as "peer CHANNEL"), and every way a call can fail.
//
// Environment: DIALTROVE_TOOL (the dialtrove program), DIALTROVE_EXAMPLES_BIN (the folder with
// publisher.exe and controller.exe built from examples/), DIALTROVE_SOURCE (the source folder).
// Prints one line per case and "N passed, N failed"; the exit code is 0 only when all passed.
using System;
using System.Collections.Concurrent;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Threading;
using Dialtrove;

class Child : IDisposable
{
    readonly Process m_process;
    readonly BlockingCollection<string> m_out = new BlockingCollection<string>();
    readonly BlockingCollection<string> m_err = new BlockingCollection<string>();
    readonly List<string> m_pending = new List<string>();
    readonly List<string> m_seen = new List<string>();
    readonly string m_what;

    public Child(string program, IEnumerable<string> args, IDictionary<string, string> env = null)
    {
        var info = new ProcessStartInfo(program, string.Join(" ", args.Select(Quote)))
        {
            UseShellExecute = false, RedirectStandardOutput = true, RedirectStandardError = true,
            RedirectStandardInput = true,
        };
        if (env != null)
            foreach (var pair in env) info.EnvironmentVariables[pair.Key] = pair.Value;
        m_what = program + " " + info.Arguments;
        m_process = Process.Start(info);
        m_process.OutputDataReceived += (s, e) => { if (e.Data == null) m_out.CompleteAdding(); else m_out.Add(e.Data); };
        m_process.ErrorDataReceived += (s, e) => { if (e.Data == null) m_err.CompleteAdding(); else m_err.Add(e.Data); };
        m_process.BeginOutputReadLine();
        m_process.BeginErrorReadLine();
    }

    public static Child Mono(string exe, params string[] args)
    {
        return new Child("mono", new[] { exe }.Concat(args));
    }

    static string Quote(string arg)
    {
        return arg.Length > 0 && arg.IndexOfAny(new[] { ' ', '"', '\t' }) < 0 ? arg : "\"" + arg.Replace("\"", "\\\"") + "\"";
    }

    /// <summary>Waits for a line holding text (in any order with the other lines expected).</summary>
    public string Expect(string text, bool errors = false, int seconds = 20)
    {
        var source = errors ? m_err : m_out;
        foreach (var line in m_pending.ToList())
            if (!errors && line.Contains(text)) { m_pending.Remove(line); return line; }
        var deadline = DateTime.UtcNow.AddSeconds(seconds);
        while (true)
        {
            string line;
            int left = (int)Math.Max(0, (deadline - DateTime.UtcNow).TotalMilliseconds);
            if (source.IsCompleted || !source.TryTake(out line, left))
                throw new Exception(string.Format("{0}: no line with '{1}' in {2} s; read: [{3}]; ended: {4}",
                    m_what, text, seconds, string.Join(" | ", m_seen), m_process.HasExited));
            m_seen.Add(line);
            if (line.Contains(text)) return line;
            if (!errors) m_pending.Add(line);
        }
    }

    public void Send(string line) { m_process.StandardInput.WriteLine(line); m_process.StandardInput.Flush(); }

    public void CloseInput() { m_process.StandardInput.Close(); }

    public int Wait(int seconds = 20)
    {
        if (!m_process.WaitForExit(seconds * 1000)) throw new Exception(m_what + " did not end in " + seconds + " s");
        m_process.WaitForExit();
        return m_process.ExitCode;
    }

    /// <summary>The output lines no Expect took, once the child has ended.</summary>
    public List<string> Rest()
    {
        Wait();
        var lines = new List<string>(m_pending);
        string line;
        while (m_out.TryTake(out line, 5000)) lines.Add(line);
        return lines;
    }

    public void Dispose()
    {
        try { if (!m_process.HasExited) m_process.Kill(); m_process.WaitForExit(); } catch (Exception) { }
        m_process.Dispose();
    }
}

static class BindingsTest
{
    static string s_tool, s_publisher, s_controller, s_source;
    static int s_passed, s_failed, s_names;

    static void Check(bool condition, string what)
    {
        if (!condition) throw new Exception("check failed: " + what);
    }

    static void Same<T>(T expected, T found, string what)
    {
        if (!EqualityComparer<T>.Default.Equals(expected, found))
            throw new Exception(string.Format("{0}: expected '{1}', found '{2}'", what, expected, found));
    }

    static string NewChannel()
    {
        return string.Format("cs{0}_{1}_{2}", Process.GetCurrentProcess().Id, Environment.TickCount % 100000, s_names++);
    }

    static int Tool(out string output, params string[] args)
    {
        using (var tool = new Child(s_tool, args))
        {
            int code = tool.Wait(30);
            output = string.Join("\n", tool.Rest());
            return code;
        }
    }

    static int Tool(params string[] args) { string ignored; return Tool(out ignored, args); }

    static DialtroveException Refused(Action call, uint code, string words = "")
    {
        try
        {
            call();
        }
        catch (DialtroveException e)
        {
            Same(code, e.Code, "code of '" + e.Message + "'");
            Check(e.Reason.Contains(words), "'" + e.Reason + "' holds '" + words + "'");
            Same(Native.ErrorText(code), e.Text, "text");
            return e;
        }
        throw new Exception("no DialtroveException for a call that should fail with '" + words + "'");
    }

    static DialtroveException Bad(Action call, string words) { return Refused(call, Native.ErrorArgumentInvalid, words); }

    static void Run(string name, Action test)
    {
        try
        {
            test();
            ++s_passed;
            Console.WriteLine("ok     " + name);
        }
        catch (Exception e)
        {
            ++s_failed;
            Console.WriteLine("FAILED " + name + ": " + e);
        }
    }

    static int Main(string[] args)
    {
        if (args.Length == 2 && args[0] == "peer") return Peer(args[1]);
        if (args.Length == 2 && args[0] == "reporter") return Reporter(args[1]);
        if (args.Length == 1 && args[0] == "load") return LoadOnly();
        s_tool = Environment.GetEnvironmentVariable("DIALTROVE_TOOL");
        string bin = Environment.GetEnvironmentVariable("DIALTROVE_EXAMPLES_BIN");
        s_source = Environment.GetEnvironmentVariable("DIALTROVE_SOURCE");
        s_publisher = Path.Combine(bin, "publisher.exe");
        s_controller = Path.Combine(bin, "controller.exe");

        Run("the example publisher is tuned by dialtrove set", ExamplePublisherTunedByTool);
        Run("dialtrove publish is read and tuned from C#", ToolPublishTunedFromCsharp);
        Run("the example controller tunes the example publisher", ControllerExampleTunesPublisherExample);
        Run("the example publisher runs without a terminal", ExamplePublisherRunsWithoutTerminal);
        Run("every kind round-trips between two C# processes", EveryKindRoundTrips);
        Run("a publisher takes only sound values", PublisherTakesOnlySoundValues);
        Run("a second publisher is refused", SecondPublisherRefused);
        Run("a controller without a publisher", ControllerWithoutPublisher);
        Run("bad values and descriptions are refused", BadValuesRefused);
        Run("bad channel names and capacities are refused", BadChannelsRefused);
        Run("set checks names, kinds and ranges", SetChecks);
        Run("a disposed object refuses every call", DisposedRefuses);
        Run("one handle per name in a process", OneHandlePerName);
        Run("two names with one handle", TwoNamesOneHandle);
        Run("a missing library is reported", MissingLibrary);
        Run("a controller reads what the publisher reports and cannot set its monitor", ReportedAndReadOnly);
        Run("only published controls are reported and marked", ReportChecks);
        Run("a library without the exports of 0.2 still serves the rest", OlderLibrary);
        Run("a restarted publisher gets only what is set for it", RestartedPublisherGetsOnlyItsOwn);
        RemoveLeftovers();
        Console.WriteLine("{0} passed, {1} failed", s_passed, s_failed);
        return s_failed == 0 ? 0 : 1;
    }

    // Child publishers that a test ends by killing cannot remove their channels' objects; once
    // every child is gone, the objects of this run's channel names (on Linux, files in /dev/shm)
    // are removed, so that the run leaves nothing behind.
    static void RemoveLeftovers()
    {
        if (Environment.OSVersion.Platform != PlatformID.Unix || !Directory.Exists("/dev/shm")) return;
        string pattern = string.Format("vantrell-*-cs{0}_*", Process.GetCurrentProcess().Id);
        foreach (string leftover in Directory.GetFiles("/dev/shm", pattern))
        {
            try { File.Delete(leftover); } catch (Exception) { }
        }
    }

    // ---- Between processes ----------------------------------------------------------------

    static void ExamplePublisherTunedByTool()
    {
        string channel = NewChannel();
        using (var publisher = Child.Mono(s_publisher, channel))
        {
            publisher.Expect("published 7 controls on channel '" + channel + "'");
            string listed;
            Same(0, Tool(out listed, "list", channel), "list");
            foreach (var row in new[] { "gain float 0.5 0 2", "tint color #FF8000FF - -", "offset vec2f 0.25,-1 -1,-1 1,1" })
                Check(listed.Split('\n').Any(l => string.Join(" ", l.Split(new[] { ' ' }, StringSplitOptions.RemoveEmptyEntries)) == row), row + " in " + listed);
            Same(0, Tool("set", channel, "gain=0.75", "tint=#3366FF", "label=tuned live", "jump=true", "offset=0.5,-0.25",
                         "count=7", "enabled=false"), "set");
            foreach (var line in new[] { "gain = 0.75", "tint = #3366FFFF", "label = tuned live", "jump fired",
                                         "offset = 0.5,-0.25", "count = 7", "enabled = false" })
                publisher.Expect(line);
            Same(6, Tool("set", channel, "gain=5"), "set outside the range");
            Same(4, Tool("set", channel, "nothing=1"), "set of a control not published");
            Same(0, Tool("set", channel, "gain=1"), "set without the event");
            publisher.Expect("gain = 1");
            publisher.Send("");
            Same(0, publisher.Wait(), "exit code");
            Check(!publisher.Rest().Contains("jump fired"), "the event fired once");
            Same(3, Tool("set", channel, "gain=1"), "set after the publisher left");
        }
    }

    static void ToolPublishTunedFromCsharp()
    {
        string channel = NewChannel();
        using (var published = new Child(s_tool, new[] { "publish", channel, "--from", Path.Combine(s_source, "examples", "controls.json") }))
        {
            published.Expect("published", errors: true);
            string listed;
            Same(0, Tool(out listed, "list", channel), "list");
            var rows = listed.Split('\n').Skip(1).Where(l => l.Trim().Length > 0)
                .Select(l => l.Split(new[] { ' ' }, StringSplitOptions.RemoveEmptyEntries)).ToList();
            using (var controller = new Controller(channel))
            {
                var descriptions = controller.Descriptions();
                Same(rows.Count, descriptions.Count, "controls");
                for (int i = 0; i < rows.Count; ++i)
                {
                    var c = descriptions[i];
                    Same(rows[i][0], c.Name, "name");
                    Same(rows[i][1], Value.KindName(c.Kind), "kind of " + c.Name);
                    if (c.Kind != Kind.Text) Same(rows[i][2], c.Default.ToString(), "default of " + c.Name);
                    Same(rows[i][rows[i].Length - 2], c.Min == null ? "-" : c.Min.ToString(), "min of " + c.Name);
                }
                controller.Set(new Dictionary<string, Value> { { "gain", Value.Float(0.75f) }, { "label", Value.Text("from C#") } });
                published.Expect("gain = 0.75");
                published.Expect("label = from C#");
                var values = controller.Values();
                Same(0.75f, values["gain"].AsFloat, "gain read back");
                controller.Set("gain", Value.Float(1.5f));
                published.Expect("gain = 1.5");
                Same("from C#", controller.Values()["label"].AsText, "label kept");
                string got;
                Tool(out got, "get", channel);
                Check(got.Contains("gain = 1.5") && got.Contains("label = from C#"), "dialtrove get: " + got);
                Bad(() => controller.Set("gain", Value.Float(99f)), "outside its range");
                controller.Set("gain", Value.Float(99f), clamp: true);
                published.Expect("gain = 2");
            }
        }
    }

    // Standard input at its end at once, as under a service manager or a script: the example
    // goes on publishing until it is ended.
    static void ExamplePublisherRunsWithoutTerminal()
    {
        string channel = NewChannel();
        using (var publisher = Child.Mono(s_publisher, channel))
        {
            publisher.Expect("published 7 controls");
            publisher.CloseInput();
            Thread.Sleep(200);
            Same(0, Tool("set", channel, "gain=0.75"), "set after standard input ended");
            publisher.Expect("gain = 0.75");
        }
    }

    static void ControllerExampleTunesPublisherExample()
    {
        string channel = NewChannel();
        using (var publisher = Child.Mono(s_publisher, channel))
        {
            publisher.Expect("published");
            using (var controller = Child.Mono(s_controller, channel, "gain=1.25", "tint=#00FF0080", "jump=true", "label=two programs"))
            {
                controller.Expect("gain     float  0.5  [0 .. 2]");
                controller.Expect("set gain, jump, label, tint");
                Same(0, controller.Wait(), "controller's exit code");
            }
            foreach (var line in new[] { "gain = 1.25", "tint = #00FF0080", "jump fired", "label = two programs" })
                publisher.Expect(line);
            using (var wrong = Child.Mono(s_controller, channel, "gain=lots"))
            {
                wrong.Expect("'lots' is no float value", errors: true);
                Same(1, wrong.Wait(), "exit code of a wrong value");
            }
            publisher.Send("");
            Same(0, publisher.Wait(), "publisher's exit code");
        }
        using (var gone = Child.Mono(s_controller, channel))
        {
            gone.Expect("nothing is published", errors: true);
            Same(1, gone.Wait(), "exit code without a publisher");
        }
    }

    static readonly Control[] AllKinds = {
        new Control("b", Value.Bool(false)),
        new Control("e", Value.Event(false)),
        new Control("f", Value.Float(0.5f), Value.Float(-10f), Value.Float(10f)),
        new Control("t", Value.Text("start")),
        new Control("i", Value.Int(3), Value.Int(-100), Value.Int(100)),
        new Control("v2", Value.Vec2(0.5f, 0.25f), Value.Vec2(-1f, -1f), Value.Vec2(1f, 1f)),
        new Control("v3", Value.Vec3(1f, 2f, 3f)),
        new Control("v4", Value.Vec4(0f, 0f, 0f, 1f), Value.Vec4(-5f, -5f, -5f, -5f), Value.Vec4(5f, 5f, 5f, 5f)),
        new Control("c", Value.Color("#10203040")),
        new Control("cf", Value.Colorf(0.25f, 0.5f, 0.75f, 1f), Value.Colorf(0f, 0f, 0f, 0f), Value.Colorf(1f, 1f, 1f, 1f)),
    };

    // A publisher of every kind: "ready", then per poll with news one line
    // "changed a=1;b=2 refused x,y"; ends when standard input ends.
    static int Peer(string channel)
    {
        var stop = new ManualResetEvent(false);
        new Thread(() => { Console.In.ReadLine(); stop.Set(); }) { IsBackground = true }.Start();
        using (var publisher = new Publisher(channel, AllKinds))
        {
            Console.WriteLine("ready");
            while (!stop.WaitOne(5))
            {
                var changed = publisher.Poll();
                if (changed.Count > 0 || publisher.Refused.Count > 0)
                    Console.WriteLine("changed " + string.Join(";", changed.Select(p => p.Key + "=" + p.Value)) +
                                      " refused " + string.Join(",", publisher.Refused.Select(p => p.Key)));
            }
        }
        return 0;
    }

    // A publisher that reports what it uses: gain (settable) and fps (read-only); "ready", then
    // every 5 ms a poll ("gain = V" when an editor set it) and a report of fps (its frame count)
    // and gain; ends when standard input ends.
    static int Reporter(string channel)
    {
        var stop = new ManualResetEvent(false);
        new Thread(() => { Console.In.ReadLine(); stop.Set(); }) { IsBackground = true }.Start();
        var controls = new[] { new Control("gain", Value.Float(0.5f), Value.Float(0f), Value.Float(2f)),
                               new Control("fps", Value.Float(0f)) };
        using (var publisher = new Publisher(channel, controls))
        {
            publisher.SetReadOnly("fps");
            int frame = 0;
            publisher.Report(new Dictionary<string, Value> { { "fps", Value.Float(0f) }, { "gain", publisher["gain"] } });
            Console.WriteLine("ready");
            while (!stop.WaitOne(5))
            {
                var changed = publisher.Poll();
                if (changed.ContainsKey("gain")) Console.WriteLine("gain = " + changed["gain"]);
                ++frame;
                publisher.Report(new Dictionary<string, Value> { { "fps", Value.Float(frame) }, { "gain", publisher["gain"] } });
            }
        }
        return 0;
    }

    static Dictionary<string, Value> ReportedWhen(Controller controller, Func<Dictionary<string, Value>, bool> accept)
    {
        var deadline = DateTime.UtcNow.AddSeconds(10);
        while (true)
        {
            var got = controller.Reported();
            if (accept(got)) return got;
            if (DateTime.UtcNow > deadline)
                throw new Exception("never accepted; last read: " + string.Join(";", got.Select(p => p.Key + "=" + p.Value)));
            Thread.Sleep(10);
        }
    }

    static void ReportedAndReadOnly()
    {
        string channel = NewChannel();
        using (var reporter = Child.Mono(typeof(BindingsTest).Assembly.Location, "reporter", channel))
        {
            reporter.Expect("ready");
            using (var controller = new Controller(channel))
            {
                var first = ReportedWhen(controller, got => got.ContainsKey("fps") && got["fps"].AsFloat > 0);
                Same(0.5f, first["gain"].AsFloat, "gain reported");
                ReportedWhen(controller, got => got["fps"].AsFloat > first["fps"].AsFloat);

                var refused = (ReadOnlyControlException)Refused(() => controller.Set("fps", Value.Float(1f)), Native.ErrorReadOnly,
                    "control 'fps' of channel '" + channel + "' is read-only");
                Same("fps", string.Join(",", refused.Controls), "the read-only control");
                Refused(() => controller.Set(new Dictionary<string, Value> { { "gain", Value.Float(1f) }, { "fps", Value.Float(1f) } }),
                        Native.ErrorReadOnly, "is read-only");
                Same(0.5f, controller.Values()["gain"].AsFloat, "a refused set sets nothing");

                controller.Set("gain", Value.Float(1.5f));
                reporter.Expect("gain = 1.5");
                ReportedWhen(controller, got => got["gain"].AsFloat == 1.5f);
            }
            string output;
            Same(0, Tool(out output, "get", channel), "dialtrove get");
            Check(output.Contains("reported: gain = 1.5"), "get shows the report: " + output);
            Same(11, Tool("set", channel, "fps=2"), "dialtrove set of the read-only control");
        }
    }

    static void ReportChecks()
    {
        string channel = NewChannel();
        var controls = new[] { new Control("gain", Value.Float(0.5f), Value.Float(0f), Value.Float(2f)),
                               new Control("jump", Value.Event(false)) };
        using (var publisher = new Publisher(channel, controls, 8))
        {
            Bad(() => publisher.Report("nothing", Value.Float(1f)), "publishes no control 'nothing'");
            Bad(() => publisher.Report("jump", Value.Event(true)), "an event has no value to report");
            Bad(() => publisher.Report("gain", Value.Int(1)), "is a float control, not int");
            Bad(() => publisher.SetReadOnly("nothing"), "publishes no control 'nothing'");
            publisher.SetReadOnly("gain");
            publisher.Report("gain", Value.Float(0.25f));
            publisher.Publish(controls);
            Same("gain", string.Join(",", publisher.ReadOnly), "marks kept by a publish");
            using (var controller = new Controller(channel, 8))
            {
                Same(0.25f, controller.Reported()["gain"].AsFloat, "reported");
                Refused(() => controller.Set("gain", Value.Float(1f)), Native.ErrorReadOnly, "is read-only");
                publisher.SetReadOnly("gain", false);
                controller.Set("gain", Value.Float(1f));
                Same(1f, publisher.Poll()["gain"].AsFloat, "a set once unmarked");
            }
        }
    }

    static void OlderLibrary()
    {
        string channel = NewChannel();
        string[] added = { "ndtpReportControls", "ndtpGetReported", "ndtpSetReadOnly", "ndtpUpdateControls" };
        foreach (var export in added) Check(Native.Has(export), "this build's library has " + export);
        foreach (var export in added) Native.Hidden.Add(export);
        try
        {
            var controls = new[] { new Control("gain", Value.Float(0.5f), Value.Float(0f), Value.Float(2f)) };
            using (var publisher = new Publisher(channel, controls, 8))
            using (var controller = new Controller(channel, 8))
            {
                controller.Set("gain", Value.Float(0.75f));  // the whole write of the first version
                Same(0.75f, publisher.Poll()["gain"].AsFloat, "a set without ndtpUpdateControls");
                var cases = new KeyValuePair<string, Action>[] {
                    new KeyValuePair<string, Action>("ndtpReportControls", () => publisher.Report("gain", Value.Float(0.5f))),
                    new KeyValuePair<string, Action>("ndtpSetReadOnly", () => publisher.SetReadOnly("gain")),
                    new KeyValuePair<string, Action>("ndtpGetReported", () => controller.Reported()),
                };
                foreach (var entry in cases)
                {
                    var missing = (ExportMissingException)Refused(entry.Value, 0, "lacks " + entry.Key);
                    Same(entry.Key, missing.Export, "the missing export");
                    Check(missing.Reason.Contains("version 0.2 or later"), missing.Reason);
                }
            }
        }
        finally
        {
            Native.Hidden.Clear();
        }
    }

    static int LoadOnly()
    {
        try
        {
            new Controller("load_probe").Dispose();
            Console.WriteLine("loaded");
            return 0;
        }
        catch (DialtroveException e)
        {
            Console.WriteLine(string.Format("0x{0:X8} {1}", e.Code, e.Message));
            return 1;
        }
    }

    static Child StartPeer(string channel)
    {
        var peer = Child.Mono(typeof(BindingsTest).Assembly.Location, "peer", channel);
        peer.Expect("ready");
        return peer;
    }

    static void EveryKindRoundTrips()
    {
        string channel = NewChannel();
        var cases = new[] {
            Tuple.Create("b", Value.Bool(true), "true"),
            Tuple.Create("e", Value.Event(true), "true"),
            Tuple.Create("f", Value.Float(-7.25f), "-7.25"),
            Tuple.Create("f", Value.Float(0.1f), "0.1"),
            Tuple.Create("t", Value.Text("Grüße, 世界 and more"), "Grüße, 世界 and more"),
            Tuple.Create("t", Value.Text(new string('x', 235)), new string('x', 235)),
            Tuple.Create("i", Value.Int(-100), "-100"),
            Tuple.Create("v2", Value.Vec2(-1f, 1f), "-1,1"),
            Tuple.Create("v3", Value.Vec3(1e30f, -1e-30f, 3.5f), "1E+30,-1E-30,3.5"),
            Tuple.Create("v4", Value.Vec4(1f, 2f, 3f, 4f), "1,2,3,4"),
            Tuple.Create("c", Value.Color("#FF8000"), "#FF8000FF"),
            Tuple.Create("c", Value.Color(1, 2, 3, 4), "#01020304"),
            Tuple.Create("cf", Value.Colorf(0f, 0.125f, 1f, 0.5f), "0,0.125,1,0.5"),
        };
        using (var peer = StartPeer(channel))
        using (var controller = new Controller(channel))
        {
            Same("bool,event,float,text,int,vec2f,vec3f,vec4f,color,colorf",
                 string.Join(",", controller.Descriptions().Select(c => Value.KindName(c.Kind))), "kinds");
            foreach (var c in cases)
            {
                controller.Set(c.Item1, c.Item2);
                Same("changed " + c.Item1 + "=" + c.Item3 + " refused ", peer.Expect("changed "), "peer's line for " + c.Item1);
                if (c.Item1 != "e") Same(c.Item2, controller.Values()[c.Item1], "value read back for " + c.Item1);
            }
            controller.Set(new Dictionary<string, Value> { { "b", Value.Bool(false) }, { "f", Value.Float(2.5f) }, { "c", Value.Color("#01020305") } });
            Same("changed b=false;f=2.5;c=#01020305 refused ", peer.Expect("changed "), "several at once");
            controller.Set("f", Value.Float(3f));
            Same("changed f=3 refused ", peer.Expect("changed "), "the event fires only in the set that names it");
            Same(false, controller.Values()["e"].AsBool, "event after a set that did not name it");
        }
    }

    // A controller stays open while its publisher restarts: the new run starts from its defaults,
    // the controller shows them, and a set of one control delivers that control alone.
    static void RestartedPublisherGetsOnlyItsOwn()
    {
        string channel = NewChannel();
        using (var controller = new Controller(channel))
        {
            using (var first = StartPeer(channel))
            {
                controller.Set("f", Value.Float(5f));
                Same("changed f=5 refused ", first.Expect("changed "), "the first run's set");
            }
            using (var second = StartPeer(channel))
            {
                Same(Value.Float(0.5f), controller.Values()["f"], "the new run's value of f");
                controller.Set("i", Value.Int(7));
                Same("changed i=7 refused ", second.Expect("changed "), "the new run gets i alone");
            }
        }
    }

    static void PublisherTakesOnlySoundValues()
    {
        string channel = NewChannel();
        using (var peer = StartPeer(channel))
        using (var controller = new Controller(channel))
        {
            // Records straight through the export, as a careless peer writes them.
            var records = ControlRecord.Array(4);
            Action<int, string, Kind, float> fill = (at, name, kind, number) => {
                var bytes = System.Text.Encoding.UTF8.GetBytes(name);
                Array.Copy(bytes, records[at].Name, bytes.Length);
                records[at].Type = (uint)kind;
                Array.Copy(BitConverter.GetBytes(number), records[at].Payload, 4);
            };
            fill(0, "nobody", Kind.Float, 1f);
            fill(1, "f", Kind.Int, 1f);
            fill(2, "i", Kind.Int, float.NaN);
            fill(3, "f", Kind.Float, 50f);
            Same(1u, Native.ndtpSetControls(controller.Handle, records, 4), "ndtpSetControls");
            Same("changed f=10 refused nobody,f,i", peer.Expect("changed "), "peer's line");
        }
    }

    static void SecondPublisherRefused()
    {
        string channel = NewChannel();
        using (var peer = StartPeer(channel))
        {
            var logged = new List<string>();
            Action<string> keep = line => { lock (logged) logged.Add(line); };
            Native.Log += keep;
            var e = Refused(() => new Publisher(channel, new[] { new Control("x", Value.Float(0f)) }), 0, "another publisher holds the channel");
            Native.Log -= keep;
            // The library's reason came as a log line to the handler, not on standard output.
            Check(logged.Any(line => line.StartsWith("[Error] ") && line.Contains("Knocker")), "logged: " + string.Join(" | ", logged));
            Same("Error: Unknown Code", e.Text, "the library's text for 0");
            using (var controller = new Controller(channel))
            {
                Same(10, controller.Descriptions().Count, "the first publisher's controls");
                controller.Set("f", Value.Float(1f));
            }
            Same("changed f=1 refused ", peer.Expect("changed "), "values go to the first");
            peer.Send("");
            Same(0, peer.Wait(), "peer's exit code");
        }
        using (var second = new Publisher(channel, new[] { new Control("x", Value.Float(0f)) }))
            Same("x", second.Controls[0].Name, "the next publisher takes the channel");
    }

    static void ControllerWithoutPublisher()
    {
        using (var controller = new Controller(NewChannel()))
        {
            Refused(() => controller.Descriptions(), 0, "nothing is published");
            Refused(() => controller.Set("x", Value.Float(1f)), 0, "nothing is published");
        }
    }

    // ---- In one process ---------------------------------------------------------------------

    static void BadValuesRefused()
    {
        Bad(() => new Control("", Value.Float(0f)), "must not be empty");
        Bad(() => new Control("sixteen_bytes_xx", Value.Float(0f)), "at most 15");
        Bad(() => new Control("ééééééé€", Value.Float(0f)), "17 bytes in UTF-8");
        Bad(() => new Control("a\0b", Value.Float(0f)), "NUL");
        Bad(() => new Control("x", null), "needs a default");
        Bad(() => Value.Float(float.NaN), "finite");
        Bad(() => Value.Vec2(1f, float.PositiveInfinity), "finite");
        Bad(() => Value.Int(16777217), "holds exactly");
        Bad(() => Value.Text(new string('y', 236)), "236 bytes");
        Bad(() => Value.Text(new string('é', 118)), "236 bytes");
        Bad(() => Value.Text("a\0"), "NUL");
        Bad(() => Value.Text(null), "null");
        Bad(() => Value.Color("#12345"), "no colour");
        Bad(() => Value.Color("#GG0000"), "no colour");
        Bad(() => new Control("x", Value.Float(0f), Value.Float(1f), null), "together");
        Bad(() => new Control("x", Value.Text(""), Value.Text("a"), Value.Text("b")), "has no range");
        Bad(() => new Control("x", Value.Float(0f), Value.Int(0), Value.Int(1)), "of its kind");
        Bad(() => new Control("x", Value.Float(0f), Value.Float(2f), Value.Float(1f)), "above max");
        Bad(() => new Control("x", Value.Float(5f), Value.Float(0f), Value.Float(1f)), "outside its range");
        // A value read as another kind is refused as any bad argument, with the one exception type.
        Bad(() => { var ignored = Value.Float(1f).AsText; }, "a float value is not a text");
        Same("#3366FFFF", Value.Color("#3366FF").ToString(), "opaque colour");
        Same(new Color32(1, 2, 3, 4), Value.Color("#01020304").AsColor, "colour bytes");
    }

    static void BadChannelsRefused()
    {
        var names = new[] { Tuple.Create("", "must not be empty"), Tuple.Create(new string('c', 67), "at most 66"),
                            Tuple.Create("a/b", "'/'"), Tuple.Create("a\\b", "'\\'"), Tuple.Create("c:x", "':'"),
                            Tuple.Create("up..", "'..'"), Tuple.Create("nul\0", "NUL") };
        foreach (var n in names)
        {
            Bad(() => new Controller(n.Item1), n.Item2);
            Bad(() => new Publisher(n.Item1, new[] { new Control("x", Value.Float(0f)) }), n.Item2);
        }
        Bad(() => new Controller(NewChannel(), 0), "capacity");
        Bad(() => new Controller(NewChannel(), 1048577), "capacity");
        string longest = (NewChannel() + "_" + new string('n', 66)).Substring(0, 66);
        using (var publisher = new Publisher(longest, new[] { new Control(new string('n', 15), Value.Text(new string('t', 235))) }))
        using (var controller = new Controller(longest))
            Same(new string('t', 235), controller.Values()[new string('n', 15)].AsText, "the longest names and text");
    }

    static void SetChecks()
    {
        string channel = NewChannel();
        var controls = new[] { new Control("gain", Value.Float(0.5f), Value.Float(0f), Value.Float(2f)), new Control("on", Value.Bool(false)) };
        using (var publisher = new Publisher(channel, controls))
        using (var controller = new Controller(channel))
        {
            Bad(() => controller.Set(new Dictionary<string, Value>()), "name at least one");
            Bad(() => controller.Set("nothing", Value.Float(1f)), "publishes no control 'nothing'");
            Bad(() => controller.Set("gain", Value.Int(1)), "is a float control, not int");
            Bad(() => { var unused = Value.Int(3).AsFloat; }, "an int value is not a float");
            Bad(() => controller.Set("gain", Value.Float(2.5f)), "outside its range");
            Bad(() => controller.Set("gain", null), "is null");
            Bad(() => controller.Set(null, Value.Float(1f)), "must not be null");
            Bad(() => publisher.Report(null, Value.Float(1f)), "must not be null");
            Bad(() => { var unused = publisher["nothing"]; }, "publishes no control 'nothing'");
            Bad(() => new Publisher(NewChannel(), new[] { controls[0], controls[0] }), "given twice");
            Bad(() => new Publisher(NewChannel(), new Control[0]), "at least one");
            Bad(() => new Publisher(NewChannel(), controls, 1), "do not fit");
            Same(0, publisher.Poll().Count, "nothing of a refused set was sent");
            controller.Set(new Dictionary<string, Value> { { "gain", Value.Float(1f) }, { "on", Value.Bool(true) } });
            var changed = publisher.Poll();
            Same("gain=1;on=true", string.Join(";", changed.Select(p => p.Key + "=" + p.Value)), "changes");
            Same(1f, publisher["gain"].AsFloat, "publisher's value");
        }
        string counted = NewChannel();
        using (var publisher = new Publisher(counted, new[] { new Control("count", Value.Int(3)) }))
        using (var controller = new Controller(counted))
            Bad(() => controller.Set("count", Value.Float(1f)), "'count' is an int control, not float");
    }

    static void DisposedRefuses()
    {
        string channel = NewChannel();
        var publisher = new Publisher(channel, new[] { new Control("x", Value.Float(0f)) });
        var controller = new Controller(channel);
        publisher.Dispose();
        publisher.Dispose();
        controller.Dispose();
        Check(publisher.IsDisposed && controller.IsDisposed, "disposed");
        uint invalid = Native.ErrorHandleInvalid;
        Refused(() => publisher.Poll(), invalid, "the publisher of channel");
        Refused(() => publisher.Publish(new[] { new Control("x", Value.Float(0f)) }), invalid, "is closed");
        Refused(() => controller.Descriptions(), invalid, "the controller of channel");
        Refused(() => controller.Values(), invalid, "is closed");
        Refused(() => controller.Set("x", Value.Float(1f)), invalid, "is closed");
        Refused(() => { var ignored = controller.Handle; }, invalid, "is closed");
    }

    static void OneHandlePerName()
    {
        string channel = NewChannel();
        var publisher = new Publisher(channel, new[] { new Control("x", Value.Float(0f)) }, 8);
        Bad(() => new Controller(channel, 9), "open in this process with capacity 8");
        using (var controller = new Controller(channel, 8))
        {
            publisher.Dispose();
            Same("x", controller.Descriptions()[0].Name, "the shared handle outlives the publisher");
        }
        using (var again = new Publisher(channel, new[] { new Control("y", Value.Int(0)) }, 8))
            Same(0, again["y"].AsInt, "a new publisher");
    }

    static void TwoNamesOneHandle()
    {
        using (new Controller("audywbdsxjkckua"))
        {
            var e = Refused(() => new Controller("audjenamzwzfafw"), Native.ErrorHandleTaken);
            Same("Error: Another channel name has the same handle.", e.Text, "text");
            Check(e.Message.Contains("0xDEAD0005"), "the code in the message: " + e.Message);
        }
        Same("Error: Unknown Code", Native.ErrorText(7), "an unknown code");
    }

    static void MissingLibrary()
    {
        using (var child = new Child("mono", new[] { typeof(BindingsTest).Assembly.Location, "load" },
                                     new Dictionary<string, string> { { "LD_LIBRARY_PATH", "/nonexistent" } }))
        {
            string line = child.Expect("0x");
            Check(line.StartsWith("0xDEAD0000 cannot load the NativeDialtrovePlugin library"), line);
            Same(1, child.Wait(), "exit code");
        }
    }
}
