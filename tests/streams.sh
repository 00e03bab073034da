#!/bin/sh
# streams.sh README.md builddir mksample
# Runs the README's two loops that split a stream of PNG or JPEG frames,
# exactly as written there, from a file and from a pipe: each frame must
# become the image that converting it alone makes, no file may be left
# over, and only a failure other than the stream's end may be reported.
readme=$1
build=$2
mksample=$3
status=0

# loop N: the Nth command indented under "## Streams of images"
loop()
{
	awk -v want="$1" '/^## Streams of images/ { inside = 1; next }
	    inside && /^## / { exit }
	    inside && /^    / && ++n == want { sub(/^    /, ""); print; exit }' \
	    "$readme"
}
pngloop=$(loop 1)
jpegloop=$(loop 2)
if [ -z "$pngloop" ] || [ -z "$jpegloop" ]; then
	echo "$readme: no two loops under \"## Streams of images\""
	exit 1
fi

dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
PATH=$build:$PATH
export PATH

# image width height: a kelvorin image made of the sample's first pixels
"$mksample" > sample.kv || exit 1
image()
{
	printf "kelvorin\\0\\0\\0\\$(printf %03o "$1")\\0\\0\\0\\$(printf %03o "$2")"
	tail -c +17 sample.kv | head -c $(($1 * $2 * 8))
}

# split name loop stream expected-frames stderr: runs the loop in a folder
# of its own, from the file and then through a pipe, and compares; stderr
# is a pattern for the whole of standard error, as grep -x takes it, or
# @file for exactly the lines of that file.
split()
{
	for how in file pipe; do
		rm -rf run && mkdir run && cd run || exit 1
		if [ $how = file ]; then
			sh -c "$2" < "../$3" > out 2> err
		else
			cat "../$3" | sh -c "$2" > out 2> err
		fi
		n=1
		for frame in $4; do
			name=$(printf 'frame%06d.kv' $n)
			if ! cmp -s "$name" "../$frame"; then
				echo "$1, $how: $name is not $frame"
				status=1
			fi
			rm -f "$name"
			n=$((n + 1))
		done
		left=$(ls -A | grep -vx 'out\|err')
		if [ -n "$left" ]; then
			echo "$1, $how: left behind:" $left
			status=1
		fi
		case $5 in
		@*)
			if ! cmp -s err "../${5#@}"; then
				echo "$1, $how: standard error is not" \
				    "${5#@}'s lines:"
				cat err
				status=1
			fi ;;
		*)
			lines=0
			[ -z "$5" ] || lines=1
			if [ "$(wc -l < err)" -ne $lines ] ||
			    { [ -n "$5" ] && ! grep -qx "$5" err; }; then
				echo "$1, $how: standard error is not \"$5\":"
				cat err
				status=1
			fi ;;
		esac
		cd .. || exit 1
	done
}

# Frames of different sizes, each also converted alone.
for size in "1 1" "31 7" "48 32"; do
	set -- $size
	image "$1" "$2" | kv2png > "f$1.png" && png2kv < "f$1.png" > "f$1p.kv" &&
	    image "$1" "$2" | kv2jpg > "f$1.jpg" && jpg2kv < "f$1.jpg" > "f$1j.kv" ||
	    exit 1
done

cat f1.png f31.png f48.png > frames.png
split "three PNG frames" "$pngloop" frames.png "f1p.kv f31p.kv f48p.kv" ""
: > empty
split "no frame" "$pngloop" empty "" ""
# A frame whose data is damaged ends the loop with libpng's message.
{ cat f1.png; head -c 60 f48.png; printf 'damage'; tail -c +67 f48.png; } \
    > damaged.png
split "a damaged PNG frame" "$pngloop" damaged.png "f1p.kv" \
    'png2kv: libpng: IDAT: .*'

cat f48.jpg f1.jpg f31.jpg > frames.jpg
split "three JPEG frames" "$jpegloop" frames.jpg "f48j.kv f1j.kv f31j.kv" ""
# The last frame cut short: libjpeg's warning, and the frame is kept.
{ cat f31.jpg; head -c $(($(wc -c < f48.jpg) - 40)) f48.jpg; } > cut.jpg
jpg2kv < cut.jpg > /dev/null 2>&1 &&
    { tail -c +$(($(wc -c < f31.jpg) + 1)) cut.jpg | jpg2kv > f48cut.kv; } \
    2> /dev/null || exit 1
split "a JPEG frame cut short" "$jpegloop" cut.jpg "f31j.kv f48cut.kv" \
    "Premature end of JPEG file"

# A camera's bad frames: one cut short without its EOI, followed by the next
# frame's SOI, and one that fails inside its data, larger than what libjpeg
# reads at a time (a reserved marker early in its scan). Each good frame,
# and the cut one as it decodes alone, must come out numbered in turn, and
# each diagnostic be passed on.
perl -e 'print "kelvorin", pack("NN", 160, 120);
    $x = 12345; for (1 .. 160 * 120 * 4) {
	$x = ($x * 1103515245 + 12345) % 2147483648; print pack("n", $x >> 8) }' |
    kv2jpg -q 100 > noise.jpg || exit 1
{ head -c 1200 noise.jpg; printf '\377\005'; tail -c +1203 noise.jpg; } \
    > bad.jpg
head -c $(($(wc -c < f31.jpg) - 40)) f31.jpg > f31cut.jpg
jpg2kv < f31cut.jpg > f31cut.kv 2> cut.err && jpg2kv < bad.jpg > /dev/null \
    2> bad.err && exit 1
[ "$(wc -c < bad.jpg)" -gt 8192 ] && grep -q '^jpg2kv: libjpeg: ' bad.err ||
    exit 1
cat cut.err bad.err > badframes.err
cat f1.jpg f31cut.jpg bad.jpg f48.jpg > badframes.jpg
split "JPEG frames cut short and failing" "$jpegloop" badframes.jpg \
    "f1j.kv f31cut.kv f48j.kv" @badframes.err
exit $status
