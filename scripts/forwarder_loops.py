#!/usr/bin/python3
"""The forwarder's sample loops in the disassembly of one orvelt.so.

Usage: forwarder_loops.py OBJDUMP NANOAPP.so

Disassembles the function that holds the forwarder (handle_sensor_events, or nanoappHandleEvent
where the compiler inlined it) and finds its innermost loops: a backward branch on x86 and ARM,
a hardware loop (loop0 ... :endloop0) on Hexagon. For each loop it prints the instructions (on
Hexagon the packets) of one pass, the calls among them, and the samples one pass writes, read
from the largest pointer step that is a multiple of a sample's 16 bytes; then one line
"calls=N" with the calls in all of them, for the report's summary. The innermost loops of that
function are the sample loops, and on the DSP also the sensor name copy of a lookup.
"""
import re
import subprocess
import sys

SAMPLE_BYTES = 16


def disassemble(objdump, so):
    out = subprocess.run([objdump, "-d", "--no-show-raw-insn", "-C", so], check=True,
                         capture_output=True, text=True).stdout
    functions, name = {}, None
    for line in out.splitlines():
        head = re.match(r"^([0-9a-f]+) <(.*)>:$", line)
        if head:
            # Mapping symbols ($a, $t, $d on ARM) and local labels (.L12) continue a function.
            if not head.group(2).startswith(("$", ".L")):
                name = head.group(2).replace("(anonymous namespace)::", "")
                functions.setdefault(name, [])
            continue
        insn = re.match(r"^\s*([0-9a-f]+):\s*(.*)$", line)
        if insn and name is not None:
            functions[name].append((int(insn.group(1), 16), insn.group(2).strip()))
    return functions


def forwarder(functions):
    for wanted in ("handle_sensor_events", "nanoappHandleEvent"):
        for name, body in functions.items():
            if wanted in name and body:
                return name, body
    sys.exit("no forwarder function found")


def is_call(text):
    return re.match(r"^(callq?|bl|blx)\b", text) is not None or re.search(r"\bcall\s", text)


def step_bytes(texts):
    """The largest pointer step of a pass that is a multiple of a sample, 0 for none."""
    steps = []
    for t in texts:
        # x86 "addq $128, %rax" / "subq $-128, %rax", ARM "add.w r3, r3, #16", Hexagon
        # "r1 = add(r1,#16)" and post-increments "memw(r1++#16)".
        if re.match(r"^(add|sub)[a-z.]*\s", t) or "= add(" in t:
            steps += [abs(int(v, 0)) for v in re.findall(r"[$#](-?(?:0x[0-9a-f]+|\d+))", t)]
        steps += [int(v) for v in re.findall(r"\+\+#(\d+)", t)]
    fits = [s for s in steps if s and s % SAMPLE_BYTES == 0 and s <= 16 * SAMPLE_BYTES]
    return max(fits) if fits else 0


def x86_arm_loops(body):
    loops = []
    for i, (addr, text) in enumerate(body):
        target = re.match(r"^(?:j[a-z]+|b(?:\.[a-z]+|[a-z]{2})?(?:\.[nw])?|cbn?z)\s+.*?([0-9a-f]+) <", text)
        if target is None or text.startswith(("jmp", "b ", "b.n", "b.w", "bl")):
            continue
        dest = int(target.group(1), 16)
        if dest <= addr:
            first = next(k for k, (a, _) in enumerate(body) if a >= dest)
            loops.append(body[first:i + 1])
    return [l for l in loops if not any(o is not l and l[0][0] < o[0][0] and o[-1][0] <= l[-1][0]
                                        for o in loops)]


def hexagon_loops(body):
    loops = []
    for i, (addr, text) in enumerate(body):
        start = re.search(r"loop0\((0x[0-9a-f]+),", text)
        if start is None:
            continue
        begin = int(start.group(1), 16)
        first = next(k for k, (a, _) in enumerate(body) if a >= begin)
        last = next(k for k in range(first, len(body)) if ":endloop0" in body[k][1])
        loops.append(body[first:last + 1])
    return loops


def main():
    objdump, so = sys.argv[1:3]
    name, body = forwarder(disassemble(objdump, so))
    hexagon = any("loop0(" in t or t.startswith("{") for _, t in body)
    loops = hexagon_loops(body) if hexagon else x86_arm_loops(body)
    unit = "packets" if hexagon else "instructions"
    calls_total = 0
    print(f"forwarder loops in {name.split('(')[0]} (innermost; {unit} per pass):")
    for loop in loops:
        texts = [t for _, t in loop]
        count = sum(1 for t in texts if t.startswith("{")) if hexagon else len(texts)
        calls = sum(1 for t in texts if is_call(t))
        samples = step_bytes(texts) // SAMPLE_BYTES
        if samples:
            calls_total += calls
            per = f"{count / samples:.2f} per sample ({samples} a pass)"
        else:
            per = "not a sample loop (no step of whole samples)"
        print(f"  0x{loop[0][0]:x}: {count:3d} {unit}, {calls} calls, {per}")
    print(f"calls={calls_total}")


if __name__ == "__main__":
    main()
