// Dialtrove for C#: publish named, typed controls and tune them live from another process.
//
// One source for both systems: P/Invoke of the NativeDialtrovePlugin library's C exports
// (plugin/ndtp.h). On Windows the loader finds NativeDialtrovePlugin.dll, on Linux
// libNativeDialtrovePlugin.so (beside the program, or through LD_LIBRARY_PATH and the system's
// loader). Build it into a program or a library with any C# compiler: mcs, csc, dotnet, Unity.
//
//   using (var publisher = new Dialtrove.Publisher("game", new[] {
//              new Dialtrove.Control("gain", Dialtrove.Value.Float(0.5f), Dialtrove.Value.Float(0), Dialtrove.Value.Float(2)) }))
//   {
//       foreach (var change in publisher.Poll()) { ... change.Key, change.Value.AsFloat ... }
//   }
//
// The library's exports are called from one thread at a time: every call here holds one lock.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.Runtime.InteropServices;
using System.Text;

namespace Dialtrove
{
    /// <summary>The kind codes of ndtp.h.</summary>
    public enum Kind : uint
    {
        Bool = 0, Event = 1, Float = 10, Text = 100, Int = 200,
        Vec2f = 500, Vec3f = 510, Vec4f = 520, Color = 600, Colorf = 610,
    }

    /// <summary>A failed call: Code is the result code (0 when a channel operation reported
    /// failure, 0xDEAD000N for the library's errors; bad input that never reached the library
    /// carries 0xDEAD0002, a closed publisher or controller 0xDEAD0001, a library that could not
    /// be loaded 0xDEAD0000), Text the library's own text for it.</summary>
    public class DialtroveException : Exception
    {
        public uint Code { get; private set; }
        public string Text { get; private set; }
        public string Reason { get; private set; }

        public DialtroveException(uint code, string reason, string text = null)
            : base(string.Format("{0} ({1}, code 0x{2:X8})", reason, text ?? Native.KnownText(code), code))
        {
            Code = code;
            Reason = reason;
            Text = text ?? Native.KnownText(code);
        }
    }

    /// <summary>The loaded library is older than the call needs: it lacks the export Export
    /// (code 0). Everything else works with it as before.</summary>
    public class ExportMissingException : DialtroveException
    {
        public string Export { get; private set; }

        public ExportMissingException(string export, string what)
            : base(0, "the " + Native.LibraryName + " library loaded lacks " + export + ": " + what +
                      " needs version 0.2 or later of the library")
        {
            Export = export;
        }
    }

    /// <summary>A set named a control that its publisher marked read-only (code
    /// ErrorReadOnly); nothing was set. Controls: the read-only names among those set, where
    /// they are known.</summary>
    public class ReadOnlyControlException : DialtroveException
    {
        public List<string> Controls { get; private set; }

        public ReadOnlyControlException(List<string> controls, string reason)
            : base(Native.ErrorReadOnly, reason, Native.ErrorText(Native.ErrorReadOnly))
        {
            Controls = controls;
        }
    }

    /// <summary>NdtpControlRecord: 256 bytes, little-endian; checked against the library's
    /// layout before the first call.</summary>
    [StructLayout(LayoutKind.Sequential, Size = 256)]
    public struct ControlRecord
    {
        public const int NameField = 16;   // at most 15 bytes and a NUL
        public const int PayloadField = 236;
        public const int TextField = 236;  // at most 235 bytes and a NUL
        public const int SlotSize = 64;
        public const int MinOffset = 64;   // in Payload: value 0..63, min 64..127, max 128..191
        public const int MaxOffset = 128;

        [MarshalAs(UnmanagedType.ByValArray, SizeConst = NameField)] public byte[] Name;
        public uint Type;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = PayloadField)] public byte[] Payload;

        public static ControlRecord Empty()
        {
            return new ControlRecord { Name = new byte[NameField], Type = 0, Payload = new byte[PayloadField] };
        }

        public static ControlRecord[] Array(int count)
        {
            var records = new ControlRecord[count];
            for (int i = 0; i < count; ++i) records[i] = Empty();
            return records;
        }

        public string NameText
        {
            get { return Native.Utf8Until(Name, 0, NameField); }
        }
    }

    /// <summary>The fourteen exports, as ndtp.h declares them, and the result codes.</summary>
    public static class Native
    {
        public const string LibraryName = "NativeDialtrovePlugin";

        public const uint ErrorLibNotInitialized = 0xDEAD0000;
        public const uint ErrorHandleInvalid = 0xDEAD0001;
        public const uint ErrorArgumentInvalid = 0xDEAD0002;
        public const uint ErrorInitFailed = 0xDEAD0003;
        public const uint ErrorAllocFailed = 0xDEAD0004;
        public const uint ErrorHandleTaken = 0xDEAD0005;
        // Since 0.2: ndtpUpdateControls named a control that its publisher marked read-only.
        public const uint ErrorReadOnly = 0xDEAD0006;

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        public static extern uint ndtpInitLib(int in_reserved);
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        public static extern void ndtpTermLib();
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        public static extern uint ndtpCreateHandle([In] byte[] in_name, uint capacity, out uint out_handle);
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        public static extern uint ndtpDestroyHandle(uint handle);
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        public static extern uint ndtpSetControls(uint handle, [In] ControlRecord[] in_p_ary, uint num);
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        public static extern uint ndtpCreateGetter(uint handle, [In] ControlRecord[] in_p_ary, uint num);
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        public static extern uint ndtpGetControls(uint handle, [In, Out] ControlRecord[] out_p_ary, uint num, out uint out_num);
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        public static extern uint ndtpCheckControls(uint handle, [In, Out] ControlRecord[] out_p_ary, uint num, out uint out_num);
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        public static extern uint ndtpFindGetter(uint handle, [In, Out] ControlRecord[] out_p_ary, uint num, out uint out_num);
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        public static extern void ndtpGetErrorString(uint code, [Out] byte[] out_buf, uint buf_size);
        // The reading exports once more, writing into unmanaged memory: the bindings read into a
        // buffer made once per channel and convert only the records the library filled.
        [DllImport(LibraryName, EntryPoint = "ndtpGetControls", CallingConvention = CallingConvention.Cdecl)]
        internal static extern uint GetControlsInto(uint handle, IntPtr out_p_ary, uint num, out uint out_num);
        [DllImport(LibraryName, EntryPoint = "ndtpCheckControls", CallingConvention = CallingConvention.Cdecl)]
        internal static extern uint CheckControlsInto(uint handle, IntPtr out_p_ary, uint num, out uint out_num);
        [DllImport(LibraryName, EntryPoint = "ndtpFindGetter", CallingConvention = CallingConvention.Cdecl)]
        internal static extern uint FindGetterInto(uint handle, IntPtr out_p_ary, uint num, out uint out_num);
        // Exports that later minor versions add are declared here, each used only where the
        // library has it (a call to a missing one throws EntryPointNotFoundException): Has tells.
        // Since 0.2: reported values and read-only controls.
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        public static extern uint ndtpReportControls(uint handle, [In] ControlRecord[] in_p_ary, uint num);
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        public static extern uint ndtpGetReported(uint handle, [In, Out] ControlRecord[] out_p_ary, uint num, out uint out_num);
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        public static extern uint ndtpSetReadOnly(uint handle, [In] byte[] in_name, uint in_read_only);
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        public static extern uint ndtpUpdateControls(uint handle, [In] ControlRecord[] in_p_ary, uint num);
        [DllImport(LibraryName, EntryPoint = "ndtpGetReported", CallingConvention = CallingConvention.Cdecl)]
        internal static extern uint GetReportedInto(uint handle, IntPtr out_p_ary, uint num, out uint out_num);

        static readonly Dictionary<string, bool> s_has = new Dictionary<string, bool>();
        // Exports treated as missing, as in a library of an earlier version (for tests).
        internal static readonly HashSet<string> Hidden = new HashSet<string>();

        /// <summary>Whether the loaded library has the export of that name (one declared here).</summary>
        public static bool Has(string export)
        {
            Start();
            lock (Lock)
            {
                if (Hidden.Contains(export)) return false;
                bool found;
                if (s_has.TryGetValue(export, out found)) return found;
                var method = typeof(Native).GetMethod(export);
                found = method != null;
                if (found)
                {
                    try { Marshal.Prelink(method); }
                    catch (EntryPointNotFoundException) { found = false; }
                }
                s_has[export] = found;
                return found;
            }
        }

        internal static void Need(string export, string what)
        {
            if (!Has(export)) throw new ExportMissingException(export, what);
        }

        internal static readonly object Lock = new object();
        static bool s_ready;

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        delegate void LogCallback(IntPtr in_line, IntPtr in_user);
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        static extern uint ndtpSetLogCallback(LogCallback in_callback, IntPtr in_user, IntPtr out_status);
        // Kept for as long as the library may call it.
        static readonly LogCallback s_log = OnLogLine;

        /// <summary>Each of the library's log lines (such as "[Error] ..." when a second
        /// publisher is refused), on the thread that called into the library. Without a handler
        /// the lines go to standard error, never to standard output.</summary>
        public static event Action<string> Log;

        static void OnLogLine(IntPtr in_line, IntPtr in_user)
        {
            try
            {
                string line = FromUtf8(in_line);
                var handler = Log;
                if (handler != null) handler(line);
                else Console.Error.WriteLine(line);
            }
            catch (Exception) { }  // nothing may leave a callback that C code called
        }

        static string FromUtf8(IntPtr text)
        {
            if (text == IntPtr.Zero) return "";
            int length = 0;
            while (Marshal.ReadByte(text, length) != 0) ++length;
            var bytes = new byte[length];
            Marshal.Copy(text, bytes, 0, length);
            return System.Text.Encoding.UTF8.GetString(bytes);
        }

        /// <summary>Checks the record layout and the byte order, loads the library and
        /// initialises it, once; throws DialtroveException when any of that fails.</summary>
        public static void Start()
        {
            lock (Lock)
            {
                if (s_ready) return;
                int size = Marshal.SizeOf(typeof(ControlRecord));
                long type = Marshal.OffsetOf(typeof(ControlRecord), "Type").ToInt64();
                long payload = Marshal.OffsetOf(typeof(ControlRecord), "Payload").ToInt64();
                if (size != 256 || type != 16 || payload != 20 || !BitConverter.IsLittleEndian)
                    throw new DialtroveException(ErrorLibNotInitialized, string.Format(
                        "the control record is not laid out as the library's (size {0}, type at {1}, payload at {2})",
                        size, type, payload));
                uint result;
                try
                {
                    result = ndtpInitLib(0);
                }
                catch (DllNotFoundException e)
                {
                    throw new DialtroveException(ErrorLibNotInitialized, "cannot load the " + LibraryName +
                        " library (NativeDialtrovePlugin.dll on Windows, libNativeDialtrovePlugin.so on Linux, " +
                        "beside the program or on the loader's path): " + e.Message);
                }
                catch (EntryPointNotFoundException e)
                {
                    throw new DialtroveException(ErrorLibNotInitialized, "the " + LibraryName +
                        " library found lacks an export: " + e.Message);
                }
                if (result != 0 && result != 1)
                    throw new DialtroveException(result, "ndtpInitLib failed", ErrorText(result));
                try
                {
                    ndtpSetLogCallback(s_log, IntPtr.Zero, IntPtr.Zero);
                }
                catch (EntryPointNotFoundException) { }  // a library before 0.3 writes them itself
                s_ready = true;
            }
        }

        /// <summary>The library's text for a result code (ndtpGetErrorString).</summary>
        public static string ErrorText(uint code)
        {
            var buffer = new byte[128];
            lock (Lock) ndtpGetErrorString(code, buffer, (uint)buffer.Length);
            return Utf8Until(buffer, 0, buffer.Length);
        }

        internal static string KnownText(uint code)
        {
            switch (code)
            {
                case ErrorLibNotInitialized: return "Error: Lib is not initialized.";
                case ErrorHandleInvalid: return "Error: Handle is invalid.";
                case ErrorArgumentInvalid: return "Error: Argument is invalid.";
                case ErrorInitFailed: return "Error: Failed to initialize the object of Dialtrove.";
                case ErrorAllocFailed: return "Error: Failed to allocate the memory.";
                case ErrorHandleTaken: return "Error: Another channel name has the same handle.";
                case ErrorReadOnly: return "Error: The control is read-only.";
                default: return "Error: Unknown Code";
            }
        }

        internal static string Utf8Until(byte[] bytes, int start, int length)
        {
            int end = start;
            while (end < start + length && bytes[end] != 0) ++end;
            return Encoding.UTF8.GetString(bytes, start, end - start);
        }

        internal static DialtroveException Bad(string reason)
        {
            return new DialtroveException(ErrorArgumentInvalid, reason);
        }
    }

    /// <summary>A colour of four bytes: red, green, blue, alpha.</summary>
    public struct Color32 : IEquatable<Color32>
    {
        public readonly byte R, G, B, A;
        public Color32(byte r, byte g, byte b, byte a = 255) { R = r; G = g; B = b; A = a; }

        /// <summary>"#RRGGBB" (opaque) or "#RRGGBBAA".</summary>
        public static Color32 Parse(string text)
        {
            if (text == null || text.Length != 7 && text.Length != 9 || text[0] != '#')
                throw Native.Bad("'" + text + "' is no colour: give #RRGGBB or #RRGGBBAA");
            var parts = new byte[] { 0, 0, 0, 255 };
            for (int i = 0; i < (text.Length - 1) / 2; ++i)
            {
                if (!byte.TryParse(text.Substring(1 + 2 * i, 2), NumberStyles.AllowHexSpecifier, CultureInfo.InvariantCulture, out parts[i]))
                    throw Native.Bad("'" + text + "' is no colour: give #RRGGBB or #RRGGBBAA");
            }
            return new Color32(parts[0], parts[1], parts[2], parts[3]);
        }

        public bool Equals(Color32 other) { return R == other.R && G == other.G && B == other.B && A == other.A; }
        public override bool Equals(object other) { return other is Color32 && Equals((Color32)other); }
        public override int GetHashCode() { return (R << 24) | (G << 16) | (B << 8) | A; }
        public override string ToString() { return string.Format("#{0:X2}{1:X2}{2:X2}{3:X2}", R, G, B, A); }
    }

    /// <summary>A typed value: its kind and what the record carries for it. Made with
    /// Value.Bool, Float, Int, Text, Vec2, Vec3, Vec4, Color, Colorf, Event; each checks what a
    /// record can carry and throws DialtroveException (code 0xDEAD0002) otherwise.</summary>
    public sealed class Value : IEquatable<Value>
    {
        public const int MaxTextBytes = ControlRecord.TextField - 1;
        public const int MaxExactInt = 16777216;  // every whole number up to this travels exactly

        public Kind Kind { get; private set; }
        readonly float[] m_numbers;  // bool, event, float, int: 1; vectors and colorf: 2 to 4; color: 4 bytes
        readonly string m_text;

        Value(Kind kind, float[] numbers, string text)
        {
            Kind = kind;
            m_numbers = numbers;
            m_text = text;
        }

        public static Value Bool(bool on) { return new Value(Kind.Bool, new[] { on ? 1f : 0f }, null); }
        public static Value Event(bool fired) { return new Value(Kind.Event, new[] { fired ? 1f : 0f }, null); }
        public static Value Float(float number) { return new Value(Kind.Float, Finite(new[] { number }), null); }

        public static Value Int(int number)
        {
            if (number > MaxExactInt || number < -MaxExactInt)
                throw Native.Bad(string.Format("{0} is outside -{1} to {1}, the whole numbers a float holds exactly", number, MaxExactInt));
            return new Value(Kind.Int, new[] { (float)number }, null);
        }

        public static Value Text(string text)
        {
            if (text == null) throw Native.Bad("a text value must not be null");
            if (text.IndexOf('\0') >= 0) throw Native.Bad("a text value holds a NUL character, which ends a text");
            int bytes = Encoding.UTF8.GetByteCount(text);
            if (bytes > MaxTextBytes)
                throw Native.Bad(string.Format("a text of {0} bytes in UTF-8 does not fit; at most {1} do", bytes, MaxTextBytes));
            return new Value(Kind.Text, null, text);
        }

        public static Value Vec2(float x, float y) { return new Value(Kind.Vec2f, Finite(new[] { x, y }), null); }
        public static Value Vec3(float x, float y, float z) { return new Value(Kind.Vec3f, Finite(new[] { x, y, z }), null); }
        public static Value Vec4(float x, float y, float z, float w) { return new Value(Kind.Vec4f, Finite(new[] { x, y, z, w }), null); }
        public static Value Colorf(float r, float g, float b, float a) { return new Value(Kind.Colorf, Finite(new[] { r, g, b, a }), null); }
        public static Value Color(Color32 c) { return new Value(Kind.Color, new float[] { c.R, c.G, c.B, c.A }, null); }
        public static Value Color(byte r, byte g, byte b, byte a = 255) { return Color(new Color32(r, g, b, a)); }
        /// <summary>"#RRGGBB" or "#RRGGBBAA".</summary>
        public static Value Color(string hex) { return Color(Color32.Parse(hex)); }

        /// <summary>The kind's zero: false, 0, "", a vector of zeros, a transparent black.</summary>
        public static Value Zero(Kind kind)
        {
            if (kind == Kind.Text) return new Value(kind, null, "");
            return new Value(kind, new float[ComponentCount(kind)], null);
        }

        static float[] Finite(float[] numbers)
        {
            foreach (float n in numbers)
                if (float.IsNaN(n) || float.IsInfinity(n)) throw Native.Bad("a value must hold finite numbers");
            return numbers;
        }

        internal static int ComponentCount(Kind kind)
        {
            switch (kind)
            {
                case Kind.Vec2f: return 2;
                case Kind.Vec3f: return 3;
                case Kind.Vec4f: case Kind.Colorf: case Kind.Color: return 4;
                case Kind.Text: return 0;
                default: return 1;
            }
        }

        internal static bool KnownKind(uint kind) { return Enum.IsDefined(typeof(Kind), kind); }
        internal static bool HasRange(Kind kind) { return kind != Kind.Bool && kind != Kind.Event && kind != Kind.Text; }

        public bool AsBool { get { Expect(Kind.Bool, Kind.Event); return m_numbers[0] > 0f; } }
        public float AsFloat { get { Expect(Kind.Float, Kind.Float); return m_numbers[0]; } }
        public int AsInt { get { Expect(Kind.Int, Kind.Int); return (int)Math.Round(m_numbers[0]); } }
        public string AsText { get { Expect(Kind.Text, Kind.Text); return m_text; } }
        public Color32 AsColor
        {
            get { Expect(Kind.Color, Kind.Color); return new Color32((byte)m_numbers[0], (byte)m_numbers[1], (byte)m_numbers[2], (byte)m_numbers[3]); }
        }
        /// <summary>The numbers of a vector, a colorf, or any numeric kind (a copy).</summary>
        public float[] Components { get { return m_numbers == null ? new float[0] : (float[])m_numbers.Clone(); } }

        void Expect(Kind a, Kind b)
        {
            if (Kind != a && Kind != b)
                throw Native.Bad(WithArticle(KindName(Kind)) + " value is not " + WithArticle(KindName(a)));
        }

        /// <summary>"an int", "an event", "a float": the kind's name after its article.</summary>
        public static string WithArticle(string name)
        {
            return ("aeiou".IndexOf(name.Length > 0 ? name[0] : 'x') >= 0 ? "an " : "a ") + name;
        }

        /// <summary>The kind's name as the tool and the description file write it.</summary>
        public static string KindName(Kind kind) { return kind.ToString().ToLowerInvariant(); }

        // ---- Records -----------------------------------------------------------------------

        internal void WriteSlot(byte[] payload, int offset)
        {
            if (Kind == Kind.Color)
            {
                for (int i = 0; i < 4; ++i) payload[offset + i] = (byte)m_numbers[i];
                return;
            }
            for (int i = 0; i < m_numbers.Length; ++i)
                Array.Copy(BitConverter.GetBytes(m_numbers[i]), 0, payload, offset + 4 * i, 4);
        }

        internal void WriteValue(ref ControlRecord record)
        {
            if (Kind == Kind.Text)
            {
                byte[] bytes = Encoding.UTF8.GetBytes(m_text);
                Array.Copy(bytes, record.Payload, bytes.Length);
            }
            else
            {
                WriteSlot(record.Payload, 0);
            }
        }

        internal static Value ReadSlot(Kind kind, byte[] payload, int offset)
        {
            int count = ComponentCount(kind);
            var numbers = new float[count];
            for (int i = 0; i < count; ++i)
                numbers[i] = kind == Kind.Color ? payload[offset + i] : BitConverter.ToSingle(payload, offset + 4 * i);
            if (kind == Kind.Bool || kind == Kind.Event) numbers[0] = numbers[0] > 0f ? 1f : 0f;
            if (kind == Kind.Int && !float.IsNaN(numbers[0]) && !float.IsInfinity(numbers[0])) numbers[0] = (float)Math.Round(numbers[0]);
            return new Value(kind, numbers, null);
        }

        internal static Value Read(Kind kind, ControlRecord record)
        {
            if (kind == Kind.Text) return new Value(kind, null, Native.Utf8Until(record.Payload, 0, ControlRecord.TextField));
            return ReadSlot(kind, record.Payload, 0);
        }

        internal bool IsFinite
        {
            get
            {
                if (m_numbers == null) return true;
                foreach (float n in m_numbers)
                    if (float.IsNaN(n) || float.IsInfinity(n)) return false;
                return true;
            }
        }

        internal bool IsZero
        {
            get
            {
                if (m_numbers == null) return m_text.Length == 0;
                foreach (float n in m_numbers)
                    if (n != 0f) return false;
                return true;
            }
        }

        internal float Component(int i) { return m_numbers[i]; }

        internal Value WithComponents(float[] numbers) { return new Value(Kind, numbers, m_text); }

        public bool Equals(Value other)
        {
            if (ReferenceEquals(other, null) || other.Kind != Kind) return false;
            if (Kind == Kind.Text) return m_text == other.m_text;
            for (int i = 0; i < m_numbers.Length; ++i)
                if (!m_numbers[i].Equals(other.m_numbers[i])) return false;
            return true;
        }

        public override bool Equals(object other) { return Equals(other as Value); }
        public override int GetHashCode() { return ToString().GetHashCode(); }

        /// <summary>The value as `dialtrove set` takes it: true, 0.75, 7, text, 0.5,-0.25, #RRGGBBAA.</summary>
        public override string ToString()
        {
            switch (Kind)
            {
                case Kind.Bool: case Kind.Event: return AsBool ? "true" : "false";
                case Kind.Int: return AsInt.ToString(CultureInfo.InvariantCulture);
                case Kind.Text: return m_text;
                case Kind.Color: return AsColor.ToString();
                default:
                    var parts = new string[m_numbers.Length];
                    for (int i = 0; i < parts.Length; ++i) parts[i] = m_numbers[i].ToString("R", CultureInfo.InvariantCulture);
                    return string.Join(",", parts);
            }
        }
    }

    /// <summary>A control's description: name, kind (the default's), default, and for kinds
    /// with a range Min and Max (both or neither; null without a range).</summary>
    public sealed class Control
    {
        public const int MaxNameBytes = ControlRecord.NameField - 1;

        public string Name { get; private set; }
        public Kind Kind { get { return Default.Kind; } }
        public Value Default { get; private set; }
        public Value Min { get; private set; }
        public Value Max { get; private set; }

        public Control(string name, Value defaultValue, Value min = null, Value max = null)
        {
            CheckName(name);
            if (defaultValue == null) throw Native.Bad("control '" + name + "' needs a default value");
            if ((min == null) != (max == null)) throw Native.Bad("control '" + name + "': give min and max together, or neither");
            Name = name;
            Default = defaultValue;
            if (min != null)
            {
                if (!Value.HasRange(Kind)) throw Native.Bad("control '" + name + "': a " + Value.KindName(Kind) + " control has no range");
                if (min.Kind != Kind || max.Kind != Kind) throw Native.Bad("control '" + name + "': min and max must be of its kind, " + Value.KindName(Kind));
                for (int i = 0; i < Value.ComponentCount(Kind); ++i)
                    if (min.Component(i) > max.Component(i)) throw Native.Bad("control '" + name + "': min " + min + " is above max " + max);
                Min = min;
                Max = max;
                if (!InRange(defaultValue)) throw Native.Bad("control '" + name + "': the default " + defaultValue + " is outside its range " + min + " to " + max);
            }
        }

        internal Control(string name, Value defaultValue, Value min, Value max, bool fromLibrary)
        {
            Name = name;
            Default = defaultValue;
            Min = min;
            Max = max;
        }

        public static void CheckName(string name)
        {
            if (name == null || name.Length == 0) throw Native.Bad("a control name must not be empty");
            if (name.IndexOf('\0') >= 0) throw Native.Bad("the control name '" + name + "' holds a NUL character");
            int bytes = Encoding.UTF8.GetByteCount(name);
            if (bytes > MaxNameBytes)
                throw Native.Bad(string.Format("the control name '{0}' has {1} bytes in UTF-8, but at most {2} fit", name, bytes, MaxNameBytes));
        }

        public bool InRange(Value value)
        {
            if (Min == null) return true;
            for (int i = 0; i < Value.ComponentCount(Kind); ++i)
                if (!(value.Component(i) >= Min.Component(i) && value.Component(i) <= Max.Component(i))) return false;
            return true;
        }

        public Value Clamp(Value value)
        {
            if (Min == null) return value;
            var numbers = value.Components;
            for (int i = 0; i < numbers.Length; ++i)
                numbers[i] = Math.Min(Math.Max(numbers[i], Min.Component(i)), Max.Component(i));
            return value.WithComponents(numbers);
        }

        internal ControlRecord ToRecord()
        {
            var record = Records.Named(Name, Kind);
            Default.WriteValue(ref record);
            if (Min != null)
            {
                Min.WriteSlot(record.Payload, ControlRecord.MinOffset);
                Max.WriteSlot(record.Payload, ControlRecord.MaxOffset);
            }
            return record;
        }

        internal static Control FromRecord(ControlRecord record)
        {
            if (!Value.KnownKind(record.Type)) return null;
            var kind = (Kind)record.Type;
            Value min = null, max = null;
            if (Value.HasRange(kind))
            {
                min = Value.ReadSlot(kind, record.Payload, ControlRecord.MinOffset);
                max = Value.ReadSlot(kind, record.Payload, ControlRecord.MaxOffset);
                // Minimum and maximum both zero: no range, as the tool reads it.
                if (min.IsZero && max.IsZero) min = max = null;
            }
            return new Control(record.NameText, Value.Read(kind, record), min, max, true);
        }

        public override string ToString()
        {
            return Name + " (" + Value.KindName(Kind) + ") = " + Default + (Min == null ? "" : " [" + Min + " .. " + Max + "]");
        }
    }

    static class Records
    {
        internal static ControlRecord Named(string name, Kind kind)
        {
            var record = ControlRecord.Empty();
            byte[] bytes = Encoding.UTF8.GetBytes(name);
            Array.Copy(bytes, record.Name, bytes.Length);
            record.Type = (uint)kind;
            return record;
        }

        internal static ControlRecord Of(string name, Value value)
        {
            var record = Named(name, value.Kind);
            value.WriteValue(ref record);
            return record;
        }
    }

    /// <summary>One handle of this process, shared by the publishers and controllers of one
    /// channel name; destroyed when the last of them is disposed.</summary>
    sealed class Channel
    {
        public const int MaxNameBytes = 66;
        public const uint MaxCapacity = 1048576;
        static readonly Dictionary<string, Channel> s_open = new Dictionary<string, Channel>();

        public readonly string Name;
        public readonly uint Capacity;
        public readonly uint Handle;
        readonly bool m_owned;  // made here, so destroyed here
        int m_users = 1;
        IntPtr m_buffer = IntPtr.Zero;  // where the reading exports write: Capacity records, made at the first read

        Channel(string name, uint capacity, uint handle, bool owned)
        {
            Name = name;
            Capacity = capacity;
            Handle = handle;
            m_owned = owned;
        }

        public static byte[] CheckName(string name)
        {
            if (name == null || name.Length == 0) throw Native.Bad("a channel name must not be empty");
            if (name.IndexOf('\0') >= 0) throw Native.Bad("the channel name '" + name + "' holds a NUL character");
            foreach (string refused in new[] { "/", "\\", ":", ".." })
                if (name.Contains(refused))
                    throw Native.Bad("the channel name '" + name + "' holds '" + refused + "'; names may not hold '/', '\\', ':' or '..'");
            byte[] bytes = Encoding.UTF8.GetBytes(name);
            if (bytes.Length > MaxNameBytes)
                throw Native.Bad(string.Format("the channel name '{0}' has {1} bytes in UTF-8, but at most {2} fit", name, bytes.Length, MaxNameBytes));
            var terminated = new byte[bytes.Length + 1];
            Array.Copy(bytes, terminated, bytes.Length);
            return terminated;
        }

        public static Channel Acquire(string name, uint capacity)
        {
            byte[] encoded = CheckName(name);
            if (capacity < 1 || capacity > MaxCapacity)
                throw Native.Bad(string.Format("capacity must be from 1 to {0}, not {1}", MaxCapacity, capacity));
            Native.Start();
            lock (Native.Lock)
            {
                Channel channel;
                if (s_open.TryGetValue(name, out channel))
                {
                    if (channel.Capacity != capacity)
                        throw Native.Bad(string.Format("channel '{0}' is open in this process with capacity {1}, not {2}", name, channel.Capacity, capacity));
                    ++channel.m_users;
                    return channel;
                }
                uint handle;
                uint result = Native.ndtpCreateHandle(encoded, capacity, out handle);
                if (result != 0 && result != 1)
                    throw new DialtroveException(result, "cannot open channel '" + name + "'", Native.ErrorText(result));
                channel = new Channel(name, capacity, handle, result == 0);
                s_open[name] = channel;
                return channel;
            }
        }

        public void Release()
        {
            lock (Native.Lock)
            {
                if (--m_users > 0) return;
                s_open.Remove(Name);
                if (m_owned) Native.ndtpDestroyHandle(Handle);
                if (m_buffer != IntPtr.Zero) Marshal.FreeHGlobal(m_buffer);
                m_buffer = IntPtr.Zero;
            }
        }

        public delegate uint ReadFunction(uint handle, IntPtr records, uint room, out uint count);

        /// <summary>Calls one of the reading exports: its result, and the records read.</summary>
        public uint Read(ReadFunction function, out ControlRecord[] records)
        {
            lock (Native.Lock)
            {
                if (m_buffer == IntPtr.Zero) m_buffer = Marshal.AllocHGlobal(new IntPtr((long)Capacity * 256));
                uint count;
                uint result = function(Handle, m_buffer, Capacity, out count);
                if (result != 1)
                {
                    records = new ControlRecord[0];
                    return result;
                }
                records = new ControlRecord[Math.Min(count, Capacity)];
                for (int i = 0; i < records.Length; ++i)
                    records[i] = (ControlRecord)Marshal.PtrToStructure(new IntPtr(m_buffer.ToInt64() + 256L * i), typeof(ControlRecord));
                return result;
            }
        }
    }

    /// <summary>What Publisher and Controller share: the channel they opened, and Dispose.</summary>
    public abstract class ChannelUser : IDisposable
    {
        readonly string m_role;
        Channel m_channel;

        protected ChannelUser(string role, string channel, uint capacity)
        {
            m_role = role;
            ChannelName = channel;
            m_channel = Channel.Acquire(channel, capacity);
        }

        public string ChannelName { get; private set; }
        public uint Capacity { get { return Live.Capacity; } }
        public bool IsDisposed { get { return m_channel == null; } }

        internal Channel Live
        {
            get
            {
                if (m_channel == null)
                    throw new DialtroveException(Native.ErrorHandleInvalid, "the " + m_role + " of channel '" + ChannelName + "' is closed");
                return m_channel;
            }
        }

        /// <summary>The channel's handle, for calls to the exports that these types lack.</summary>
        public uint Handle { get { return Live.Handle; } }

        internal DialtroveException Failure(uint result, string reason)
        {
            return new DialtroveException(result, "channel '" + ChannelName + "': " + reason, Native.ErrorText(result));
        }

        /// <summary>Lets go of the channel; disposing twice is harmless.</summary>
        public void Dispose()
        {
            Channel channel = m_channel;
            m_channel = null;
            if (channel != null) channel.Release();
        }
    }

    /// <summary>The tuned program's side: publishes controls and polls for the values editors
    /// set. Only one publisher may hold a channel: another one, in any process, is refused with
    /// a DialtroveException of code 0.</summary>
    public sealed class Publisher : ChannelUser
    {
        readonly Dictionary<string, Control> m_controls = new Dictionary<string, Control>();
        readonly Dictionary<string, Value> m_values = new Dictionary<string, Value>();
        readonly List<string> m_order = new List<string>();
        readonly HashSet<string> m_readOnly = new HashSet<string>();

        /// <summary>The names the last Poll left out, each with the reason.</summary>
        public List<KeyValuePair<string, string>> Refused { get; private set; }

        public Publisher(string channel, IList<Control> controls, uint capacity = 64)
            : base("publisher", channel, capacity)
        {
            Refused = new List<KeyValuePair<string, string>>();
            try
            {
                Publish(controls);
            }
            catch
            {
                Dispose();
                throw;
            }
        }

        /// <summary>Publishes (again) the descriptions; controls that keep their name and kind
        /// keep their values, the others start at their defaults.</summary>
        public void Publish(IList<Control> controls)
        {
            Channel channel = Live;
            if (controls == null || controls.Count == 0) throw Native.Bad("publish at least one control");
            if (controls.Count > channel.Capacity)
                throw Native.Bad(string.Format("{0} controls do not fit in channel '{1}' of capacity {2}", controls.Count, ChannelName, channel.Capacity));
            var seen = new HashSet<string>();
            var records = new ControlRecord[controls.Count];
            for (int i = 0; i < controls.Count; ++i)
            {
                if (controls[i] == null) throw Native.Bad("a control is null");
                if (!seen.Add(controls[i].Name)) throw Native.Bad("control '" + controls[i].Name + "' is given twice");
                records[i] = controls[i].ToRecord();
            }
            uint result;
            lock (Native.Lock) result = Native.ndtpCreateGetter(channel.Handle, records, (uint)records.Length);
            if (result != 1)
                throw Failure(result, result == 0 ? "nothing was published: another publisher holds the channel, or its lock was not obtained in time"
                                                  : "ndtpCreateGetter failed");
            var oldControls = new Dictionary<string, Control>(m_controls);
            var oldValues = new Dictionary<string, Value>(m_values);
            m_controls.Clear();
            m_values.Clear();
            m_order.Clear();
            foreach (var control in controls)
            {
                Control old;
                Value value = control.Default;
                if (oldControls.TryGetValue(control.Name, out old) && old.Kind == control.Kind && control.Kind != Kind.Event
                    && control.InRange(oldValues[control.Name]))
                    value = oldValues[control.Name];
                m_controls[control.Name] = control;
                m_values[control.Name] = value;
                m_order.Add(control.Name);
            }
            // Publishing clears the channel's read-only marks: those of controls still published
            // are marked again.
            m_readOnly.RemoveWhere(name => !m_controls.ContainsKey(name));
            foreach (var name in new List<string>(m_readOnly)) Mark(channel, name, true);
        }

        /// <summary>Marks the published control read-only (a monitor: editors show it, and their
        /// checked sets refuse it), or settable again. The mark stays when the controls are
        /// published again with that name. Needs a library of 0.2 or later.</summary>
        public void SetReadOnly(string name, bool readOnly = true)
        {
            Channel channel = Live;
            if (name == null || !m_controls.ContainsKey(name))
                throw Native.Bad("channel '" + ChannelName + "' publishes no control '" + name + "'");
            Mark(channel, name, readOnly);
            if (readOnly) m_readOnly.Add(name);
            else m_readOnly.Remove(name);
        }

        /// <summary>The names this publisher marked read-only.</summary>
        public HashSet<string> ReadOnly { get { return new HashSet<string>(m_readOnly); } }

        void Mark(Channel channel, string name, bool readOnly)
        {
            Native.Need("ndtpSetReadOnly", "marking a control read-only");
            byte[] bytes = Encoding.UTF8.GetBytes(name);
            var terminated = new byte[bytes.Length + 1];
            Array.Copy(bytes, terminated, bytes.Length);
            uint result;
            lock (Native.Lock) result = Native.ndtpSetReadOnly(channel.Handle, terminated, readOnly ? 1u : 0u);
            if (result != 1)
                throw Failure(result, "ndtpSetReadOnly refused '" + name + "' (this publisher no longer holds the channel?)");
        }

        public void Report(string name, Value value)
        {
            if (name == null) throw Native.Bad("a control name must not be null");
            Report(new Dictionary<string, Value> { { name, value } });
        }

        /// <summary>Reports the values the program uses now, which every editor shows beside the
        /// values set. Any published control but an event may be reported, as often as every
        /// frame; each report replaces the values of the names given and keeps what earlier
        /// reports said of the others. Values are checked for their kind, not for the published
        /// range. Needs a library of 0.2 or later.</summary>
        public void Report(IDictionary<string, Value> values)
        {
            Channel channel = Live;
            if (values == null || values.Count == 0) throw Native.Bad("name at least one control to report");
            var records = new ControlRecord[values.Count];
            int i = 0;
            foreach (var entry in values)
            {
                Control control;
                if (entry.Key == null || !m_controls.TryGetValue(entry.Key, out control))
                    throw Native.Bad("channel '" + ChannelName + "' publishes no control '" + entry.Key + "'; it has " + string.Join(", ", m_order));
                if (control.Kind == Kind.Event) throw Native.Bad("'" + entry.Key + "' is an event: an event has no value to report");
                if (entry.Value == null) throw Native.Bad("the value of '" + entry.Key + "' is null");
                if (entry.Value.Kind != control.Kind)
                    throw Native.Bad("'" + entry.Key + "' is " + Value.WithArticle(Value.KindName(control.Kind)) + " control, not " + Value.KindName(entry.Value.Kind));
                records[i++] = Records.Of(entry.Key, entry.Value);
            }
            Native.Need("ndtpReportControls", "reporting values");
            uint result;
            lock (Native.Lock) result = Native.ndtpReportControls(channel.Handle, records, (uint)records.Length);
            if (result != 1)
                throw Failure(result, result == 0 ? "nothing was reported: this publisher no longer holds the channel, or the reported segment could not be made or locked"
                                                  : "ndtpReportControls failed");
        }

        /// <summary>The published controls, in order.</summary>
        public List<Control> Controls
        {
            get { var list = new List<Control>(); foreach (var name in m_order) list.Add(m_controls[name]); return list; }
        }

        /// <summary>A control's current value: the published default until an editor sets one.</summary>
        public Value this[string name]
        {
            get
            {
                Value value;
                if (name == null || !m_values.TryGetValue(name, out value))
                    throw Native.Bad("channel '" + ChannelName + "' publishes no control " + (name == null ? "null" : "'" + name + "'"));
                return value;
            }
        }

        /// <summary>The controls whose value changed since the last poll (empty when no editor
        /// set anything). An event is in it only when it fired. A received record is used only
        /// when its name was published with its kind and its numbers are finite; values outside
        /// the range are clamped into it; what was left out is in Refused.</summary>
        public Dictionary<string, Value> Poll()
        {
            Channel channel = Live;
            ControlRecord[] records;
            uint result = channel.Read(Native.CheckControlsInto, out records);
            Refused = new List<KeyValuePair<string, string>>();
            var changed = new Dictionary<string, Value>();
            if (result != 1)
            {
                if (result != 0) throw Failure(result, "ndtpCheckControls failed");
                return changed;
            }
            foreach (var record in records)
            {
                string name = record.NameText;
                Control control;
                if (!m_controls.TryGetValue(name, out control))
                {
                    Refused.Add(new KeyValuePair<string, string>(name, "not published"));
                    continue;
                }
                if (record.Type != (uint)control.Kind)
                {
                    Refused.Add(new KeyValuePair<string, string>(name, "kind " + record.Type + ", published as " + Value.KindName(control.Kind)));
                    continue;
                }
                Value value = Value.Read(control.Kind, record);
                if (!value.IsFinite)
                {
                    Refused.Add(new KeyValuePair<string, string>(name, "not a finite number"));
                    continue;
                }
                value = control.Clamp(value);
                if (control.Kind == Kind.Event)
                {
                    if (value.AsBool) changed[name] = value;
                    continue;
                }
                if (!value.Equals(m_values[name]))
                {
                    m_values[name] = value;
                    changed[name] = value;
                }
            }
            return changed;
        }
    }

    /// <summary>The editor's side: reads the published controls and their values, and sets
    /// values.</summary>
    public sealed class Controller : ChannelUser
    {
        public Controller(string channel, uint capacity = 64) : base("controller", channel, capacity) { }

        /// <summary>The published controls, in order (kinds these bindings do not know are left
        /// out). Throws DialtroveException (code 0) when nothing is published.</summary>
        public List<Control> Descriptions()
        {
            ControlRecord[] records;
            uint result = Live.Read(Native.FindGetterInto, out records);
            if (result != 1)
                throw Failure(result, result == 0 ? "nothing is published (no publisher has started, or the lock was not obtained in time)"
                                                  : "ndtpFindGetter failed");
            var controls = new List<Control>();
            foreach (var record in records)
            {
                Control control = Control.FromRecord(record);
                if (control != null) controls.Add(control);
            }
            return controls;
        }

        Dictionary<string, Value> Current(List<Control> descriptions)
        {
            ControlRecord[] records;
            uint result = Live.Read(Native.GetControlsInto, out records);
            if (result != 0 && result != 1) throw Failure(result, "ndtpGetControls failed");
            var kinds = new Dictionary<string, Kind>();
            foreach (var control in descriptions) kinds[control.Name] = control.Kind;
            var found = new Dictionary<string, Value>();
            foreach (var record in records)
            {
                Kind kind;
                if (kinds.TryGetValue(record.NameText, out kind) && record.Type == (uint)kind)
                {
                    Value value = Value.Read(kind, record);
                    if (value.IsFinite) found[record.NameText] = value;
                }
            }
            var current = new Dictionary<string, Value>();
            foreach (var control in descriptions)
            {
                Value value;
                current[control.Name] = found.TryGetValue(control.Name, out value) ? value : control.Default;
            }
            return current;
        }

        /// <summary>Every published control's value: the one set, or the published default where
        /// none is set.</summary>
        public Dictionary<string, Value> Values() { return Current(Descriptions()); }

        /// <summary>The published controls whose value the publisher's program reports it uses
        /// now (Publisher.Report, or a host's ndtpReportControls); empty when it reports
        /// nothing. Needs a library of 0.2 or later.</summary>
        public Dictionary<string, Value> Reported()
        {
            Native.Need("ndtpGetReported", "reading reported values");
            ControlRecord[] records;
            uint result = Live.Read(Native.GetReportedInto, out records);
            if (result != 0 && result != 1) throw Failure(result, "ndtpGetReported failed");
            var reported = new Dictionary<string, Value>();
            if (records.Length == 0) return reported;
            var kinds = new Dictionary<string, Kind>();
            foreach (var control in Descriptions()) kinds[control.Name] = control.Kind;
            foreach (var record in records)
            {
                Kind kind;
                if (kinds.TryGetValue(record.NameText, out kind) && record.Type == (uint)kind)
                {
                    Value value = Value.Read(kind, record);
                    if (value.IsFinite) reported[record.NameText] = value;
                }
            }
            return reported;
        }

        public void Set(string name, Value value, bool clamp = false)
        {
            if (name == null) throw Native.Bad("a control name must not be null");
            Set(new Dictionary<string, Value> { { name, value } }, clamp);
        }

        /// <summary>Sets one or more controls. Every name must be published, every value of its
        /// kind and inside its range (unless clamp); nothing is sent when any is wrong. The other
        /// controls keep the values set before, and an event fires once. With a library of 0.2
        /// or later the set goes through ndtpUpdateControls: only the named controls are
        /// written, under the lock, and a control its publisher marked read-only is refused with
        /// ReadOnlyControlException (nothing is set). With an older library the values set are
        /// read, changed and written back whole (events not named are sent as false), so an
        /// editor that writes between the read and the write of another is undone.</summary>
        public void Set(IDictionary<string, Value> changes, bool clamp = false)
        {
            Channel channel = Live;
            if (changes == null || changes.Count == 0) throw Native.Bad("name at least one control to set");
            foreach (var name in changes.Keys) Control.CheckName(name);
            List<Control> descriptions = Descriptions();
            var published = new Dictionary<string, Control>();
            foreach (var control in descriptions) published[control.Name] = control;
            var checkedValues = new Dictionary<string, Value>();
            foreach (var change in changes)
            {
                Control control;
                if (!published.TryGetValue(change.Key, out control))
                    throw Native.Bad("channel '" + ChannelName + "' publishes no control '" + change.Key + "'; it has " + string.Join(", ", published.Keys));
                Value value = change.Value;
                if (value == null) throw Native.Bad("the value of '" + change.Key + "' is null");
                if (value.Kind != control.Kind)
                    throw Native.Bad("'" + change.Key + "' is " + Value.WithArticle(Value.KindName(control.Kind)) + " control, not " + Value.KindName(value.Kind));
                if (!control.InRange(value))
                {
                    if (!clamp) throw Native.Bad("the value " + value + " of '" + change.Key + "' is outside its range " + control.Min + " to " + control.Max);
                    value = control.Clamp(value);
                }
                checkedValues[change.Key] = value;
            }
            if (Native.Has("ndtpUpdateControls"))
            {
                Update(channel, checkedValues);
                return;
            }
            Dictionary<string, Value> current = Current(descriptions);
            var records = new ControlRecord[descriptions.Count];
            for (int i = 0; i < descriptions.Count; ++i)
            {
                Control control = descriptions[i];
                Value value;
                if (!checkedValues.TryGetValue(control.Name, out value))
                    value = control.Kind == Kind.Event ? Value.Event(false) : current[control.Name];
                records[i] = Records.Of(control.Name, value);
            }
            uint result;
            lock (Native.Lock) result = Native.ndtpSetControls(channel.Handle, records, (uint)records.Length);
            if (result != 1)
                throw Failure(result, result == 0 ? "the values were not delivered: no publisher holds the channel now, or a lock was not obtained in time"
                                                  : "ndtpSetControls failed");
        }

        void Update(Channel channel, Dictionary<string, Value> changes)
        {
            var records = new ControlRecord[changes.Count];
            var names = new List<string>();
            int i = 0;
            foreach (var change in changes)
            {
                records[i++] = Records.Of(change.Key, change.Value);
                names.Add(change.Key);
            }
            uint result;
            lock (Native.Lock) result = Native.ndtpUpdateControls(channel.Handle, records, (uint)records.Length);
            if (result == 1) return;
            if (result == Native.ErrorReadOnly)
            {
                names.Sort(string.CompareOrdinal);
                if (names.Count == 1)
                    throw new ReadOnlyControlException(names, "control '" + names[0] + "' of channel '" + ChannelName +
                        "' is read-only: its program reports its value and takes none; nothing was set");
                throw new ReadOnlyControlException(new List<string>(), "channel '" + ChannelName + "': one of the controls '" +
                    string.Join("', '", names) + "' is read-only (its program reports its value and takes none); nothing was set");
            }
            throw Failure(result, result == 0 ? "the values were not delivered: no publisher holds the channel now, the publisher changed its controls, or a lock was not obtained in time"
                                              : "ndtpUpdateControls failed");
        }
    }
}
