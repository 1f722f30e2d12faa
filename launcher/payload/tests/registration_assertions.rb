# Evaluated by the payload test launcher right after registration: checks the six
# globals against the fixture payload. Any failure raises; the launcher then exits
# non-zero with the message on standard error.
def check(what)
  raise "registration check failed: #{what}" unless yield
end

utf8 = Encoding::UTF_8
binary = Encoding::ASCII_8BIT
fixtures = ENV.fetch("QUORVANE_PAYLOAD_FIXTURES")
folder = ->(tree) { File.expand_path(tree, fixtures).downcase }
no_list = ENV["QUORVANE_TEST_PAYLOAD_VARIANT"] == "no-list"

rb = $SKELV_EMBEDDED_RB
names = $SKELV_EMBEDDED_RB_NAMES
blob = $SKELV_EMBEDDED_RB_BLOB
check("hash globals") { [rb, names, $SKELV_EMBEDDED_SO, $SKELV_EMBEDDED_RESOURCES].all? { |g| g.instance_of?(Hash) } }
check("blob is a binary string") { blob.instance_of?(String) && blob.encoding == binary }
check("keys and names are UTF-8") { (rb.keys + names.values.flatten).all? { |s| s.encoding == utf8 } }
check("17 script keys") { rb.size == 17 && names.size == 17 }

source = ->(entry) { blob.byteslice(entry[1], entry[2]) }
rb.each do |key, entry|
  check("entry of #{key}") do
    entry.size == 3 && entry[0].encoding == utf8 && entry[1].is_a?(Integer) && entry[2].is_a?(Integer)
  end
end
check("root script first") { rb["skelv.rb"][1] == 0 && source.(rb["skelv.rb"]).include?("skelv.rb") }
check("capital kept in the path") { rb["src/beta.rb"][0] == "src/Beta.rb" }

ruby = folder.("lib/ruby")
english = ["english.rb", "#{ruby}/english", "#{ruby}/english.rb", "english"]
check("names of English.rb") { names["english"] == english }
check("one entry array and one names array per script") do
  english.all? { |k| rb[k].equal?(rb["english.rb"]) && names[k].equal?(names["english.rb"]) }
end
check("English.rb path") { rb["english"][0] == "English.rb" && source.(rb["english"]).include?("FIXTURE_ENGLISH") }

gem1 = folder.("lib/gems/fakegem-1.0/lib")
gem2 = folder.("lib/gems/fakegem-2.0/lib")
check("later gem wins the shared keys") do
  %w[fakegem fakegem.rb].all? { |k| rb[k].equal?(rb["#{gem2}/fakegem.rb"]) } &&
    source.(rb["fakegem"]).include?('"2.0"')
end
check("earlier gem stays reachable") do
  source.(rb["#{gem1}/fakegem"]).include?('"1.0"') && names["#{gem1}/fakegem"].include?("fakegem.rb")
end

range = $SKELV_EMBEDDED_FILELIST_RANGE
if no_list
  check("no list range") { range.nil? }
else
  check("list range") { range.is_a?(Array) && blob.byteslice(range[0], range[1]) == "# load order\nsrc/alpha.rb\nsrc/Beta.rb:linux\n" }
  check("list is last") { range[0] + range[1] == blob.bytesize }
end

so = $SKELV_EMBEDDED_SO
check("extension keys") do
  so.keys.sort == %w[big5 big5.so enc/big5 enc/big5.so enc/trans/big5 enc/trans/big5.so fakegem fakegem.so
                     fakegem/fakegem fakegem/fakegem.so zlib zlib.so]
end
check("extension paths") do
  so["big5"] == "bin/linux-x64/enc/big5.so" && so["enc/trans/big5.so"] == "bin/linux-x64/enc/trans/big5.so" &&
    so["fakegem"] == "bin/linux-x64/fakegem/fakegem.so" && so.values.all? { |v| v.encoding == utf8 }
end

resources = $SKELV_EMBEDDED_RESOURCES
check("resource names") do
  resources.keys == ["a.txt", "B.txt", "Langs.json", "locale/de-DE/changelog/1_0.md",
                     "locale/de-DE/LC_MESSAGES/skelv.mo", "ssl/cert.pem"]
end
check("resources are binary strings") { resources.values.all? { |v| v.encoding == binary } }
check("resource bytes") do
  resources["locale/de-DE/LC_MESSAGES/skelv.mo"] == "\xde\x12\x04\x95\x00\x00\x00\x00\xff\xfe".b &&
    resources["ssl/cert.pem"] == File.binread(File.join(fixtures, "res/ssl/cert.pem"))
end

$stdout.write("registration checks passed\n")
