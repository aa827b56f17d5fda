// Tunes a running program from C#: lists its controls with their values, then sets the ones
// named on the command line.
//
//   mcs -out:controller.exe examples/csharp_controller.cs bindings/csharp/Dialtrove.cs
//   mono controller.exe CHANNEL [NAME=VALUE ...]
//
// Values are written as for `dialtrove set`: true/false, numbers, text, 0.5,-0.25 for a vector,
// #RRGGBB or #RRGGBBAA for a colour.
using System;
using System.Collections.Generic;
using System.Globalization;
using Dialtrove;

static class CsharpController
{
    static Value Parse(Control control, string text)
    {
        var invariant = CultureInfo.InvariantCulture;
        switch (control.Kind)
        {
            case Kind.Bool: case Kind.Event:
                if (text == "true" || text == "1") return control.Kind == Kind.Bool ? Value.Bool(true) : Value.Event(true);
                if (text == "false" || text == "0") return control.Kind == Kind.Bool ? Value.Bool(false) : Value.Event(false);
                throw new FormatException();
            case Kind.Float: return Value.Float(float.Parse(text, invariant));
            case Kind.Int: return Value.Int(int.Parse(text, invariant));
            case Kind.Text: return Value.Text(text);
            case Kind.Color:
                if (text.StartsWith("#")) return Value.Color(text);
                var b = Array.ConvertAll(text.Split(','), p => byte.Parse(p, invariant));
                return Value.Color(b[0], b[1], b[2], b[3]);
            default:
                var f = Array.ConvertAll(text.Split(','), p => float.Parse(p, invariant));
                if (control.Kind == Kind.Vec2f) return Value.Vec2(f[0], f[1]);
                if (control.Kind == Kind.Vec3f) return Value.Vec3(f[0], f[1], f[2]);
                if (control.Kind == Kind.Vec4f) return Value.Vec4(f[0], f[1], f[2], f[3]);
                return Value.Colorf(f[0], f[1], f[2], f[3]);
        }
    }

    static int Main(string[] args)
    {
        if (args.Length < 1)
        {
            Console.Error.WriteLine("usage: controller.exe CHANNEL [NAME=VALUE ...]");
            return 2;
        }
        try
        {
            using (var controller = new Controller(args[0]))
            {
                var controls = new Dictionary<string, Control>();
                foreach (var control in controller.Descriptions()) controls[control.Name] = control;
                foreach (var entry in controller.Values())
                {
                    var control = controls[entry.Key];
                    string range = control.Min == null ? "" : "  [" + control.Min + " .. " + control.Max + "]";
                    Console.WriteLine("{0,-8} {1,-6} {2}{3}", entry.Key, Value.KindName(control.Kind), entry.Value, range);
                }
                var changes = new SortedDictionary<string, Value>();
                for (int i = 1; i < args.Length; ++i)
                {
                    int at = args[i].IndexOf('=');
                    string name = at < 0 ? args[i] : args[i].Substring(0, at);
                    string text = at < 0 ? "" : args[i].Substring(at + 1);
                    if (!controls.ContainsKey(name))
                    {
                        Console.Error.WriteLine("csharp_controller: no control '{0}'", name);
                        return 1;
                    }
                    try
                    {
                        changes[name] = Parse(controls[name], text);
                    }
                    catch (Exception e) when (e is FormatException || e is OverflowException || e is IndexOutOfRangeException)
                    {
                        Console.Error.WriteLine("csharp_controller: '{0}' is no {1} value", text, Value.KindName(controls[name].Kind));
                        return 1;
                    }
                }
                if (changes.Count > 0)
                {
                    controller.Set(changes);
                    Console.WriteLine("set " + string.Join(", ", changes.Keys));
                }
            }
        }
        catch (DialtroveException error)
        {
            Console.Error.WriteLine("csharp_controller: " + error.Message);
            return 1;
        }
        return 0;
    }
}
