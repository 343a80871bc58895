# Shared by the shell checks that run the instrument on a private JACK server. Source it.

# Starts jackd with the dummy driver under a server name of its own, logging to $1, and leaves its pid
# in jack_pid. JACK_DEFAULT_SERVER and JACK_NO_AUDIO_RESERVATION are exported for every later client.
start_dummy_jack()
{
    export JACK_DEFAULT_SERVER="quorbit-$$-$RANDOM"
    export JACK_NO_AUDIO_RESERVATION=1
    jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 > "$1" 2>&1 &
    jack_pid=$!
}

# Gives the standalone a private home whose settings file selects the JACK device.
use_private_home_on_jack()
{
    export HOME="$1"
    export XDG_CONFIG_HOME="$HOME/.config"
    mkdir -p "$XDG_CONFIG_HOME"
    cat > "$XDG_CONFIG_HOME/Brakvoll Quorbit.settings" << 'XML'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName=""
                 audioDeviceRate="48000.0" audioDeviceBufferSize="256"/>
  </VALUE>
</PROPERTIES>
XML
}
