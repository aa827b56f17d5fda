// A program tuned live from C#: publishes seven controls and prints each value an editor sets.
//
//   mcs -out:publisher.exe examples/csharp_publisher.cs bindings/csharp/Dialtrove.cs
//   mono publisher.exe [CHANNEL]        (channel "csharp_example" by default; Windows: publisher.exe)
//
// and, from another shell, tune it:
//
//   dialtrove set csharp_example gain=0.75 tint=#3366FF jump=true
//
// It polls 60 times a second until Enter is pressed (a line or the end of standard input),
// then lets go of the channel. The library must be where the loader finds it: beside the program, or on
// Linux through LD_LIBRARY_PATH or the system's library folders.
using System;
using System.Threading;
using Dialtrove;

static class CsharpPublisher
{
    static readonly Control[] Controls = {
        new Control("enabled", Value.Bool(true)),
        new Control("jump", Value.Event(false)),
        new Control("gain", Value.Float(0.5f), Value.Float(0f), Value.Float(2f)),
        new Control("count", Value.Int(3), Value.Int(0), Value.Int(10)),
        new Control("label", Value.Text("hello")),
        new Control("offset", Value.Vec2(0.25f, -1f), Value.Vec2(-1f, -1f), Value.Vec2(1f, 1f)),
        new Control("tint", Value.Color("#FF8000FF")),
    };

    static int Main(string[] args)
    {
        string channel = args.Length > 0 ? args[0] : "csharp_example";
        // A line on standard input ends the loop; the using block lets go of the channel. Its end
        // does not: without a terminal (standard input at its end at once) it runs until ended.
        var stop = new ManualResetEvent(false);
        var watcher = new Thread(() => { if (Console.In.ReadLine() != null) stop.Set(); });
        watcher.IsBackground = true;
        try
        {
            using (var publisher = new Publisher(channel, Controls))
            {
                Console.WriteLine("published {0} controls on channel '{1}'; press Enter to stop", Controls.Length, channel);
                watcher.Start();
                while (!stop.WaitOne(16))
                {
                    foreach (var change in publisher.Poll())
                    {
                        if (change.Key == "jump")
                            Console.WriteLine("jump fired");            // an event: act on it once
                        else
                            Console.WriteLine("{0} = {1}", change.Key, change.Value);
                    }
                    // The program uses its values where it needs them: publisher["gain"].AsFloat, ...
                }
            }
        }
        catch (DialtroveException error)
        {
            Console.Error.WriteLine("csharp_publisher: " + error.Message);
            return 1;
        }
        return 0;
    }
}
