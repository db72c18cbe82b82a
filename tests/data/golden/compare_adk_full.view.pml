# PyMOL script written by hingefit-tools compare (run it with: pymol THIS_FILE.pml).
# Objects: hinge_P is P, hinge_Q is Q as read (hidden), Q_region_N is region N of Q
# carried onto P by the region's own motion, new = R (q + v).
# Each region has its domain's colour, lighter on P; screw_axis_N is the screw
# axis of domain N relative to the largest, in P's frame, pointing so that the
# domain turns right-handed about it from P to Q.
python
from pymol import cmd
cmd.load('@ROOT/examples/4ake_A_open.pdb', 'hinge_P')
cmd.load('@ROOT/examples/1ake_A_closed.pdb', 'hinge_Q')
P_CHAIN_NAME = 'A'
Q_CHAIN_NAME = 'A'
P_STATE = 1
Q_STATE = 1

def pick(selection, obj, chain_name, resi=None):
    found = []
    cmd.iterate(obj, 'found.append(index) if chain == hinge_chain and '
                '(hinge_resi is None or resi in hinge_resi) else None',
                space={'found': found, 'hinge_chain': chain_name,
                       'hinge_resi': None if resi is None else set(resi)})
    cmd.select_list(selection, obj, found, mode='index')
    return selection

P_CHAIN = pick('hinge_P_chain', 'hinge_P', P_CHAIN_NAME)
Q_CHAIN = pick('hinge_Q_chain', 'hinge_Q', Q_CHAIN_NAME)

def show_region(number, colour, p_resi, q_resi, rotation, shift):
    name = 'Q_region_%d' % number
    cmd.set_color('hinge_region_%d' % number, colour)
    cmd.set_color('hinge_region_%d_light' % number, [0.5 + 0.5 * c for c in colour])
    cmd.create(name, pick('hinge_part', 'hinge_Q', Q_CHAIN_NAME, q_resi), Q_STATE, 1)
    # new = R (q + v): the motion that carries the region of Q onto P.
    def move(x, y, z):
        q = (x + shift[0], y + shift[1], z + shift[2])
        return tuple(r[0] * q[0] + r[1] * q[1] + r[2] * q[2] for r in rotation)
    cmd.alter_state(1, name, '(x, y, z) = move(x, y, z)', space={'move': move})
    cmd.color('hinge_region_%d' % number, name)
    cmd.color('hinge_region_%d_light' % number, pick('hinge_part', 'hinge_P', P_CHAIN_NAME, p_resi))
    cmd.delete('hinge_part')

cmd.hide('everything')
cmd.disable('hinge_Q')
cmd.color('grey70', 'hinge_P')
cmd.frame(P_STATE)

# region 1: A:1-29, 29 pairs, RMSD 1.019807, domain 1
show_region(1, [0.529, 0.620, 0.741],
    ['1', '2', '3', '4', '5', '6', '7', '8', '9', '10', '11', '12',
    '13', '14', '15', '16', '17', '18', '19', '20', '21', '22', '23', '24',
    '25', '26', '27', '28', '29'],
    ['1', '2', '3', '4', '5', '6', '7', '8', '9', '10', '11', '12',
    '13', '14', '15', '16', '17', '18', '19', '20', '21', '22', '23', '24',
    '25', '26', '27', '28', '29'],
    [[-0.0218416601, -0.989475071, 0.143046379], [0.101695478, -0.144537121, -0.984259546], [0.994575858, -0.00695050508, 0.103781939]],
    [-38.0246124, -40.1220398, -18.0287685])

# region 2: A:30-48, 19 pairs, RMSD 1.237538, domain 2
show_region(2, [0.839, 0.153, 0.157],
    ['30', '31', '32', '33', '34', '35', '36', '37', '38', '39', '40', '41',
    '42', '43', '44', '45', '46', '47', '48'],
    ['30', '31', '32', '33', '34', '35', '36', '37', '38', '39', '40', '41',
    '42', '43', '44', '45', '46', '47', '48'],
    [[0.0497481823, -0.908881247, 0.414077342], [-0.478338659, -0.385630906, -0.788974226], [0.87676543, -0.158819079, -0.453937739]],
    [-29.5611515, -39.3238754, -17.1735973])

# region 3: A:49-60, 12 pairs, RMSD 0.413349, domain 2
show_region(3, [0.839, 0.153, 0.157],
    ['49', '50', '51', '52', '53', '54', '55', '56', '57', '58', '59', '60'],
    ['49', '50', '51', '52', '53', '54', '55', '56', '57', '58', '59', '60'],
    [[-0.0893104672, -0.897077143, 0.432754397], [-0.829612792, -0.17342855, -0.530721366], [0.551149964, -0.406417519, -0.728737712]],
    [-28.9784985, -41.0510292, -18.6887589])

# region 4: A:61-79, 19 pairs, RMSD 0.439551, domain 1
show_region(4, [0.529, 0.620, 0.741],
    ['61', '62', '63', '64', '65', '66', '67', '68', '69', '70', '71', '72',
    '73', '74', '75', '76', '77', '78', '79'],
    ['61', '62', '63', '64', '65', '66', '67', '68', '69', '70', '71', '72',
    '73', '74', '75', '76', '77', '78', '79'],
    [[-0.00117495656, -0.999960482, -0.00879797339], [-0.293983221, 0.00875453651, -0.955770373], [0.955809653, 0.00146337599, -0.29398188]],
    [-31.4935074, -42.1401253, -14.6229877])

# region 5: A:80-115, 36 pairs, RMSD 0.770358, domain 1
show_region(5, [0.529, 0.620, 0.741],
    ['80', '81', '82', '83', '84', '85', '86', '87', '88', '89', '90', '91',
    '92', '93', '94', '95', '96', '97', '98', '99', '100', '101', '102', '103',
    '104', '105', '106', '107', '108', '109', '110', '111', '112', '113', '114', '115'],
    ['80', '81', '82', '83', '84', '85', '86', '87', '88', '89', '90', '91',
    '92', '93', '94', '95', '96', '97', '98', '99', '100', '101', '102', '103',
    '104', '105', '106', '107', '108', '109', '110', '111', '112', '113', '114', '115'],
    [[0.0672297776, -0.997700334, -0.00862419605], [0.0242472291, 0.0102748275, -0.999653101], [0.997442663, 0.0669973046, 0.0248821378]],
    [-37.0214653, -43.4934425, -15.6779137])

# region 6: A:116-160, 45 pairs, RMSD 0.667252, domain 3
show_region(6, [0.173, 0.627, 0.173],
    ['116', '117', '118', '119', '120', '121', '122', '123', '124', '125', '126', '127',
    '128', '129', '130', '131', '132', '133', '134', '135', '136', '137', '138', '139',
    '140', '141', '142', '143', '144', '145', '146', '147', '148', '149', '150', '151',
    '152', '153', '154', '155', '156', '157', '158', '159', '160'],
    ['116', '117', '118', '119', '120', '121', '122', '123', '124', '125', '126', '127',
    '128', '129', '130', '131', '132', '133', '134', '135', '136', '137', '138', '139',
    '140', '141', '142', '143', '144', '145', '146', '147', '148', '149', '150', '151',
    '152', '153', '154', '155', '156', '157', '158', '159', '160'],
    [[-0.117651716, -0.690132499, -0.714055121], [0.361373663, 0.639995515, -0.678096056], [0.924968719, -0.337819874, 0.174098954]],
    [-37.6239243, -33.1814041, -20.9524574])

# region 7: A:161-214, 54 pairs, RMSD 1.216849, domain 1
show_region(7, [0.529, 0.620, 0.741],
    ['161', '162', '163', '164', '165', '166', '167', '168', '169', '170', '171', '172',
    '173', '174', '175', '176', '177', '178', '179', '180', '181', '182', '183', '184',
    '185', '186', '187', '188', '189', '190', '191', '192', '193', '194', '195', '196',
    '197', '198', '199', '200', '201', '202', '203', '204', '205', '206', '207', '208',
    '209', '210', '211', '212', '213', '214'],
    ['161', '162', '163', '164', '165', '166', '167', '168', '169', '170', '171', '172',
    '173', '174', '175', '176', '177', '178', '179', '180', '181', '182', '183', '184',
    '185', '186', '187', '188', '189', '190', '191', '192', '193', '194', '195', '196',
    '197', '198', '199', '200', '201', '202', '203', '204', '205', '206', '207', '208',
    '209', '210', '211', '212', '213', '214'],
    [[0.0439546704, -0.99893415, 0.014087975], [0.135299981, -0.00801929832, -0.99077183], [0.989829063, 0.0454553999, 0.134803131]],
    [-39.1231422, -43.7084465, -17.5981884])

from pymol.cgo import CYLINDER, CONE

def show_axis(number, colour, start, end):
    # A shaft and a head a fifth of the length, at the end the axis points to.
    tip = [s + 0.8 * (e - s) for s, e in zip(start, end)]
    cmd.load_cgo([CYLINDER] + start + tip + [0.5] + colour + colour +
                 [CONE] + tip + end + [1.2, 0.0] + colour + colour + [1.0, 0.0],
                 'screw_axis_%d' % number)

# domain 2: rotation 44.57 degrees, translation 1.73 A along the axis
show_axis(2, [0.839, 0.153, 0.157],
    [8.375, -15.110, 2.315], [-13.509, -9.871, -7.437])

# domain 3: rotation 51.63 degrees, translation 1.12 A along the axis
show_axis(3, [0.173, 0.627, 0.173],
    [-1.266, -5.891, -36.596], [6.985, 3.446, -11.440])

# bending residues of hinge 1
cmd.color('yellow', pick('bending_1', 'hinge_P', P_CHAIN_NAME, ['28', '29', '30']))

# bending residues of hinge 2
cmd.color('yellow', pick('bending_2', 'hinge_P', P_CHAIN_NAME, ['58', '59', '60', '61', '62', '63']))

# bending residues of hinge 3
cmd.color('yellow', pick('bending_3', 'hinge_P', P_CHAIN_NAME, ['114', '115', '116', '117']))

# bending residues of hinge 4
cmd.color('yellow', pick('bending_4', 'hinge_P', P_CHAIN_NAME, ['160', '161', '162']))

cmd.show('cartoon', P_CHAIN + ' or Q_region_*')
cmd.orient(P_CHAIN)
python end
